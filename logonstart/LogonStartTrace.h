// The module's trace hook. Every message of the module is handed to it; both
// programs leave it discarding them, so nothing of the module reaches the
// debugger output. A sink can be set to read the messages (tests do).
#pragma once

// Receives one formatted message.
using LogonStartTraceSink = void (*)(const wchar_t* message);

// Sets where messages go; null (the default) discards them. Set it only while
// no request runs.
void SetLogonStartTraceSink(LogonStartTraceSink sink);

// Formats one message with wide printf conventions ("%s" takes a UTF-16
// string) and hands it to the sink.
void LogonStartTrace(const wchar_t* format, ...);
