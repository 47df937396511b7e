// Receives the lines programs send to the debugger output while no debugger
// is attached to them, through the shared buffer that system debug viewers
// use: the auto-reset events DBWIN_BUFFER_READY and DBWIN_DATA_READY and the
// section DBWIN_BUFFER, which holds the writer's process id and its text.
// Only one listener can hold these at a time on a machine.
//
//   DbwinListener listener;
//   listener.Open();                       // before the program starts
//   CreateProcessW(...);
//   listener.ReadUntilExit(process, processId, timeoutMs, OnLine, &context);
#pragma once

#include "common/Scoped.h"

#include <windows.h>

class DbwinListener {
  public:
    // Receives one line, without its terminator, widened from the system
    // code page in which it travels, with the process id of its writer.
    using LineHandler = void (*)(void* context, DWORD writer, const wchar_t* line);

    // In place of a process id: the lines of every writer.
    static constexpr DWORD kEveryWriter = 0;

    // Creates the section and the two events. Fails when another listener
    // already holds them, or when they cannot be made.
    bool Open();

    // Hands each line that process processId (or, with kEveryWriter, any
    // process) sends to onLine, in order, until the process has ended and its
    // last line is read. Returns false when timeoutMs (or INFINITE) passes
    // first; the process is left running. Any handle that becomes signalled
    // can stand for the process, such as an event that ends the reading.
    bool ReadUntilExit(HANDLE process, DWORD processId, DWORD timeoutMs, LineHandler onLine,
                       void* context);

  private:
    // Reads the line in the buffer, passes it on when it is the process's,
    // and frees the buffer for the next writer.
    void TakeLine(DWORD processId, LineHandler onLine, void* context);

    ScopedHandle section_;
    ScopedMapView view_;
    ScopedHandle bufferReady_;
    ScopedHandle dataReady_;
};
