/*
 * Plays the reader's part in the debug output handshake. Open creates the shared objects and must
 * succeed before ReadUntilExit, which waits for a line or the end of the process. TakeLine reads
 * the mapped buffer and then signals that the next writer may fill it.
 */
#include "tools/DbwinListener.h"

#include <cstring>

namespace {

const wchar_t kBufferName[] = L"DBWIN_BUFFER";
const wchar_t kBufferReadyName[] = L"DBWIN_BUFFER_READY";
const wchar_t kDataReadyName[] = L"DBWIN_DATA_READY";

// The writer's process id, then its text, NUL-terminated.
const DWORD kBufferSize = 4096;
// 4096 bytes less the 4 of the process id leave 4092 for the text.
const DWORD kTextCapacity = kBufferSize - sizeof(DWORD);

// Creates a named object of ours; one that exists already belongs to another
// listener.
bool CreatedAnew(ScopedHandle& owner, HANDLE created) {
    // Creating a named object that exists still yields a valid handle; only the last error tells
    // the two apart.
    owner.reset(created);
    return owner.valid() && GetLastError() != ERROR_ALREADY_EXISTS;
}

} // namespace

bool DbwinListener::Open() {
    if (!CreatedAnew(bufferReady_, CreateEventW(nullptr, FALSE, FALSE, kBufferReadyName)) ||
        !CreatedAnew(dataReady_, CreateEventW(nullptr, FALSE, FALSE, kDataReadyName)) ||
        !CreatedAnew(section_, CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                  kBufferSize, kBufferName)))
        return false;
    view_.reset(MapViewOfFile(section_.get(), FILE_MAP_READ, 0, 0, kBufferSize));
    // Signalled last, so that writers are let in only once the view can be read.
    return view_.valid() && SetEvent(bufferReady_.get());
}

bool DbwinListener::ReadUntilExit(HANDLE process, DWORD processId, DWORD timeoutMs,
                                  LineHandler onLine, void* context) {
    // Zero stands for no limit. At tick 10000 a timeout of 500 gives 10500, and a pass at 10200
    // waits 300.
    const ULONGLONG deadline = timeoutMs == INFINITE ? 0 : GetTickCount64() + timeoutMs;
    for (;;) {
        DWORD wait = INFINITE;
        if (deadline != 0) {
            ULONGLONG now = GetTickCount64();
            wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        }
        // A waiting line comes first: the program may have ended right after
        // sending it.
        HANDLE waitFor[] = {dataReady_.get(), process};
        switch (WaitForMultipleObjects(2, waitFor, FALSE, wait)) {
        case WAIT_OBJECT_0:
            TakeLine(processId, onLine, context);
            break;
        case WAIT_OBJECT_0 + 1:
            return true;
        // Both a timeout and a failed wait end here.
        default:
            return false;
        }
    }
}

void DbwinListener::TakeLine(DWORD processId, LineHandler onLine, void* context) {
    const char* buffer = static_cast<const char*>(view_.get());
    DWORD writer = 0;
    CopyMemory(&writer, buffer, sizeof(writer));
    if (processId == kEveryWriter || writer == processId) {
        const char* text = buffer + sizeof(DWORD);
        // The bound keeps the scan inside the section when the text has no NUL.
        int length = static_cast<int>(strnlen(text, kTextCapacity));
        wchar_t line[kTextCapacity + 1];
        int converted = MultiByteToWideChar(CP_ACP, 0, text, length, line, kTextCapacity);
        // An empty text converts to 0 characters and becomes an empty line.
        line[converted > 0 ? converted : 0] = L'\0';
        onLine(context, writer, line);
    }
    // Also done for lines of other processes, as their writers wait for this same event.
    SetEvent(bufferReady_.get());
}
