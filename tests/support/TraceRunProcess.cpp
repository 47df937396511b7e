#include "tests/support/TraceRunProcess.h"

#include "tests/support/ProgramRunner.h"

#include <gtest/gtest.h>

Pipe::Pipe() {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    reader.reset(readEnd);
    writer.reset(writeEnd);
    // Only the write end stays inheritable, so the child holds no copy of the read end.
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
}

std::string ReadToEnd(HANDLE reader) {
    std::string output;
    char chunk[512];
    DWORD read = 0;
    while (ReadFile(reader, chunk, sizeof(chunk), &read, nullptr) && read > 0)
        output.append(chunk, read);
    return output;
}

std::string ReadAvailable(HANDLE reader) {
    std::string output;
    DWORD available = 0;
    while (PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        std::string chunk(available, '\0');
        DWORD read = 0;
        if (!ReadFile(reader, chunk.data(), available, &read, nullptr))
            break;
        output.append(chunk.data(), read);
    }
    return output;
}

std::string ReadUntil(HANDLE reader, const std::string& text, DWORD timeoutMs) {
    std::string output = ReadAvailable(reader);
    // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. The
    // search covers all output so far, as the text may arrive split.
    for (const DWORD start = GetTickCount();
         output.find(text) == std::string::npos && GetTickCount() - start < timeoutMs;
         output += ReadAvailable(reader))
        Sleep(20);
    return output;
}

std::wstring TraceRunCommandLine(const std::wstring& arguments) {
    return Quoted(DistProgram(L"TraceRun.exe")) + L" " + arguments;
}

PROCESS_INFORMATION StartTraceRun(const std::wstring& arguments, HANDLE output, HANDLE errors) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = errors;
    std::wstring commandLine = TraceRunCommandLine(arguments);
    PROCESS_INFORMATION started{};
    EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started));
    CloseHandle(started.hThread);
    return started;
}

DWORD WaitForExitCode(HANDLE process, DWORD timeoutMs) {
    DWORD exitCode = 0;
    // A process still running after the timeout fails the test and yields STILL_ACTIVE, 259.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, timeoutMs));
    GetExitCodeProcess(process, &exitCode);
    return exitCode;
}

std::string RunTraceRun(const std::wstring& arguments, DWORD& exitCode, DWORD timeoutMs) {
    Pipe pipe;
    ScopedHandle process(StartTraceRun(arguments, pipe.writer.get(), pipe.writer.get()).hProcess);
    // While this write end is open, ReadToEnd cannot see the end of the output. Reading comes
    // before the wait because a full pipe would block the child.
    pipe.writer.reset();
    std::string output = ReadToEnd(pipe.reader.get());
    exitCode = WaitForExitCode(process.get(), timeoutMs);
    return output;
}
