#include "tests/support/LinuxLink.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

// Wine's own export: the Linux path of a Windows path, on the process heap.
using UnixFileName = char*(CDECL*)(const wchar_t*);

std::string LinuxPath(const std::wstring& path) {
    auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixFileName ? unixFileName(path.c_str()) : nullptr;
    if (!name)
        return {};
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

bool Listed(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs a Linux program and waits up to 5 s until done() holds: Wine starts
// Linux programs too, but their handles cannot be waited for.
template <typename Done> bool RunLinux(const char* program, std::string arguments, Done done) {
    std::string command = std::string(program) + " " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int i = 0; i < 250 && !done(); ++i)
        Sleep(20);
    return done();
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

} // namespace

LinuxLink::LinuxLink(const std::wstring& target, const std::wstring& link) : link_(link) {
    const std::string from = LinuxPath(target);
    const std::string to = LinuxPath(link);
    if (from.empty() || to.empty()) {
        ADD_FAILURE() << "no Linux path for the link";
        return;
    }
    EXPECT_TRUE(RunLinux("/bin/ln", "-s " + Quoted(from) + " " + Quoted(to), [&] {
        return Listed(link);
    })) << "the link did not appear";
}

LinuxLink::~LinuxLink() {
    const std::string path = LinuxPath(link_);
    if (!path.empty() && Listed(link_)) {
        EXPECT_TRUE(RunLinux("/bin/rm", "-f " + Quoted(path), [&] { return !Listed(link_); }))
            << "the link stayed";
    }
}
