/*
 * Collects trace messages in one process-wide list, since the sink is a plain function with no
 * object to point to; two captures alive together would share that list.
 */
#include "tests/support/LogonTraceCapture.h"

#include "logonstart/LogonStartTrace.h"

namespace {
std::vector<std::wstring> g_messages;

void Record(const wchar_t* message) {
    g_messages.emplace_back(message);
}
} // namespace

LogonTraceCapture::LogonTraceCapture() {
    g_messages.clear();
    SetLogonStartTraceSink(Record);
}

LogonTraceCapture::~LogonTraceCapture() {
    SetLogonStartTraceSink(nullptr);
    g_messages.clear();
}

const std::vector<std::wstring>& LogonTraceCapture::messages() const {
    return g_messages;
}
