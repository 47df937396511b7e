/*
 * Creates and removes a symbolic link by starting the Linux programs ln and rm from a Windows
 * process. Both ends of the link are first translated to Linux paths; then the program is started
 * and the Windows view of the file system is polled until the link appears or is gone. That view,
 * not an exit code, decides whether it worked.
 */
#include "tests/support/LinuxLink.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

// Wine's own export: the Linux path of a Windows path, on the process heap.
using UnixFileName = char*(CDECL*)(const wchar_t*);

bool Listed(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

} // namespace

// The export is looked up at run time, so where kernel32 lacks it the result is empty instead of a
// failed program start.
std::string LinuxPath(const std::wstring& path) {
    auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixFileName ? unixFileName(path.c_str()) : nullptr;
    if (!name)
        return {};
    std::string result = name;
    // Freed only after result has taken its own copy of the characters.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

bool RunLinux(const char* program, const std::vector<std::string>& arguments,
              const std::function<bool()>& done) {
    std::string command = program;
    for (const std::string& argument : arguments)
        command += " " + Quoted(argument);
    // No drive reaches the Linux root: the program by Wine's name for a Linux path.
    std::string name = std::string("\\\\?\\unix") + program;
    for (char& c : name)
        if (c == '/')
            c = '\\';
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(name.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // 250 rounds of 20 ms make the 5 s; a condition that already holds costs no sleep.
    for (int i = 0; i < 250 && !done(); ++i)
        Sleep(20);
    return done();
}

LinuxLink::LinuxLink(const std::wstring& target, const std::wstring& link) : link_(link) {
    const std::string from = LinuxPath(target);
    const std::string to = LinuxPath(link);
    if (from.empty() || to.empty()) {
        ADD_FAILURE() << "no Linux path for the link";
        return;
    }
    EXPECT_TRUE(RunLinux("/bin/ln", {"-s", from, to}, [&] { return Listed(link); }))
        << "the link did not appear";
}

LinuxLink::~LinuxLink() {
    const std::string path = LinuxPath(link_);
    // A link that is already gone needs no rm.
    if (!path.empty() && Listed(link_)) {
        EXPECT_TRUE(RunLinux("/bin/rm", {"-f", path}, [&] { return !Listed(link_); }))
            << "the link stayed";
    }
}
