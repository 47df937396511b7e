#include "tests/support/DebugOutputRecorder.h"

#include <gtest/gtest.h>

namespace {
// Sent by the recorder itself: once it is read, so is every line before it.
const wchar_t kMark[] = L"<DebugOutputRecorder> mark";
} // namespace

DebugOutputRecorder::DebugOutputRecorder() : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!listener_.Open()) {
        ADD_FAILURE() << "another program holds the debug-output buffer";
        return;
    }
    reader_ = std::thread([this] {
        listener_.ReadUntilExit(stop_.get(), DbwinListener::kEveryWriter, INFINITE, Keep, this);
    });
}

DebugOutputRecorder::~DebugOutputRecorder() {
    SetEvent(stop_.get());
    if (reader_.joinable())
        reader_.join();
}

void DebugOutputRecorder::Keep(void* self, DWORD writer, const wchar_t* line) {
    auto& recorder = *static_cast<DebugOutputRecorder*>(self);
    std::lock_guard<std::mutex> lock(recorder.mutex_);
    if (writer == GetCurrentProcessId() && wcscmp(line, kMark) == 0) {
        ++recorder.marksSeen_;
        recorder.markRead_.notify_all();
    } else {
        recorder.lines_.push_back({writer, line});
    }
}

std::vector<DebugLine> DebugOutputRecorder::Lines() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (reader_.joinable()) {
        // The buffer passes one line at a time, in order: once the mark is
        // read, so is everything sent before it.
        const unsigned mark = ++marksSent_;
        lock.unlock();
        OutputDebugStringW(kMark);
        lock.lock();
        EXPECT_TRUE(markRead_.wait_for(lock, std::chrono::seconds(10), [&] {
            return marksSeen_ >= mark;
        })) << "the debug-output buffer did not pass the recorder's own line on";
    }
    return lines_;
}
