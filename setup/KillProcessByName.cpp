#include "setup/KillProcessByName.h"

#include "common/Scoped.h"
#include "setup/ImageNameList.h"
#include "setup/OutputTrace.h"

#include <psapi.h>

#include <cwchar>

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

// One character beyond what the system may fill keeps a cut name terminated.
using ImageNameBuffer = wchar_t[kNameCapacity + 1];

// The base name of the process's first module, or "<unknown>" when it
// cannot be read. `name` comes zero-filled.
void ReadImageName(HANDLE process, ImageNameBuffer& name) {
    HMODULE module = nullptr;
    DWORD needed = 0;
    if (!EnumProcessModules(process, &module, sizeof(module), &needed) ||
        GetModuleBaseNameW(process, module, name, kNameCapacity) == 0)
        // Copied with its known length: a fortified wcscpy would call
        // wcscpy_s, which Windows XP's runtime lacks.
        wmemcpy(name, kUnknownName, sizeof(kUnknownName) / sizeof(wchar_t));
}

// A private copy of the caller's list, which may be of any length.
ScopedLocalMemory CopyOf(const wchar_t* text) {
    const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    ScopedLocalMemory copy(LocalAlloc(LPTR, bytes));
    if (copy)
        wmemcpy(static_cast<wchar_t*>(copy.get()), text, bytes / sizeof(wchar_t));
    return copy;
}

} // namespace

void KillProcessByName(const wchar_t* list) {
    OutputTrace(kTraceOriginalList, list);
    ScopedLocalMemory copy = CopyOf(list);
    if (!copy)
        return;
    auto* loweredList = static_cast<wchar_t*>(copy.get());
    LowerAsciiLetters(loweredList);
    OutputTrace(kTraceLoweredList, loweredList);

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
        ImageNameBuffer name = {};
        ReadImageName(process.get(), name);
        OutputTrace(kTraceProcess, name, static_cast<unsigned>(ids[i]));
        LowerAsciiLetters(name);
        if (!ListHoldsName(loweredList, name))
            continue;
        OutputTrace(kTraceFound, name);
        if (TerminateProcess(process.get(), 0)) {
            OutputTrace(kTraceTerminated, name);
            return;
        }
        OutputTrace(kTraceNotTerminated, name);
    }
}
