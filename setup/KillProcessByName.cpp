#include "setup/KillProcessByName.h"

#include "common/Scoped.h"
#include "setup/ImageNameList.h"
#include "setup/OutputTrace.h"

#include <psapi.h>

#include <cwchar>
#include <string>

namespace {

const wchar_t kTraceOriginalList[] = L"Original input list: %s\n";
const wchar_t kTraceLoweredList[] = L"Input list of process to be killed: %s\n";
const wchar_t kTraceProcess[] = L"%s  (PID: %u)\n";
const wchar_t kTraceFound[] = L"Found %s\n";
const wchar_t kTraceTerminated[] = L"Terminated %s\n";
const wchar_t kTraceNotTerminated[] = L"Failed to terminate %s\n";
const wchar_t kUnknownName[] = L"<unknown>";

constexpr DWORD kMaxProcesses = 1024;
constexpr DWORD kNameCapacity = 260;
constexpr DWORD kProcessAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE;

// The base name of the process's first module, or "<unknown>" when it
// cannot be read.
std::wstring ImageName(HANDLE process) {
    HMODULE module = nullptr;
    DWORD needed = 0;
    wchar_t name[kNameCapacity] = {};
    if (!EnumProcessModules(process, &module, sizeof(module), &needed) ||
        GetModuleBaseNameW(process, module, name, kNameCapacity) == 0)
        return kUnknownName;
    return std::wstring(name, wcsnlen(name, kNameCapacity));
}

} // namespace

void KillProcessByName(const wchar_t* list) {
    OutputTrace(kTraceOriginalList, list);
    std::wstring loweredList(list);
    LowerAsciiLetters(loweredList);
    OutputTrace(kTraceLoweredList, loweredList.c_str());

    DWORD ids[kMaxProcesses] = {};
    DWORD bytes = 0;
    if (!EnumProcesses(ids, sizeof(ids), &bytes))
        return;
    const DWORD count =
        bytes / sizeof(DWORD) < kMaxProcesses ? bytes / sizeof(DWORD) : kMaxProcesses;

    for (DWORD i = 0; i < count; ++i) {
        if (ids[i] == 0)
            continue;
        ScopedHandle process(OpenProcess(kProcessAccess, FALSE, ids[i]));
        if (!process)
            continue;
        std::wstring name = ImageName(process.get());
        OutputTrace(kTraceProcess, name.c_str(), static_cast<unsigned>(ids[i]));
        LowerAsciiLetters(name);
        if (!ListHoldsName(loweredList, name))
            continue;
        OutputTrace(kTraceFound, name.c_str());
        if (TerminateProcess(process.get(), 0)) {
            OutputTrace(kTraceTerminated, name.c_str());
            return;
        }
        OutputTrace(kTraceNotTerminated, name.c_str());
    }
}
