// Collects the messages the logon-startup module hands to its trace hook, for
// the lifetime of the object; afterwards the hook discards them again.
#pragma once

#include <string>
#include <vector>

class LogonTraceCapture {
  public:
    LogonTraceCapture();
    ~LogonTraceCapture();
    LogonTraceCapture(const LogonTraceCapture&) = delete;
    LogonTraceCapture& operator=(const LogonTraceCapture&) = delete;

    const std::vector<std::wstring>& messages() const;
};
