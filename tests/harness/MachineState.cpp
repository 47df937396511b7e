// The demo's and the sweep's sample machines: how one is laid out, what is
// shown of it, and how the demo waits on it.
//   MachineState legacy  lays out Ferrolux 2.0.3 as the script installer left it
//   MachineState task NAME...  saves tasks of these names, standing for a
//       registration made earlier (daily ones: Wine makes no logon trigger)
//   MachineState show    one "label<TAB>value" line per item: the product's
//       uninstall entries with their versions, the package's installation
//       folder, the legacy folder, the all-users Start-menu shortcut, each
//       Run value and logon task of the product with what it starts, the
//       tray program
//   MachineState wait    until no package engine runs (at most 3 minutes)
//   MachineState listen  prints each line that programs send to the debugger
//       output (through the shared buffer), after a first line "listening",
//       until MachineState stop: what Launcher traces when a package runs it
//   MachineState restart-pending  lays out an uninstallation of the charging
//       filter driver that waits for a restart, and starts the driver
//   MachineState start-driver  starts the driver again (a new Wine server
//       starts no demand-start service)
//   MachineState close-boxes  answers every dialog box of the desktop with OK
//       until MachineState stop, after a first line "closing"; then prints
//       "box<TAB>caption<TAB>text" per box, line breaks in the text as \n
// It reads the registry view of the programs under test, as they do.
#include "tests/support/DialogCloser.h"
#include "tests/support/LegacyMachine.h"
#include "tests/support/NamedProcess.h"
#include "tests/support/PackageEngine.h"
#include "tests/support/RestartPendingMachine.h"
#include "tests/support/WineTaskFolder.h"

#include "common/Scoped.h"
#include "tools/DbwinListener.h"

#include <psapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const wchar_t kUninstallRoot[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const kTasks[] = {L"Ferrolux", L"Orvane Ferrolux", L"FerroluxApp"};
const wchar_t kLauncherTask[] = L"Orvane Ferrolux";
const wchar_t kStopListening[] = L"KitDemoStopListening";

std::wstring Joined(const std::vector<std::wstring>& items, const wchar_t* none) {
    if (items.empty())
        return none;
    std::wstring text;
    for (const std::wstring& item : items)
        text += (text.empty() ? L"" : L", ") + item;
    return text;
}

void Show(const wchar_t* label, const std::wstring& value) {
    std::printf("%ls\t%ls\n", label, value.c_str());
}

std::wstring StringValue(HKEY key, const wchar_t* name) {
    wchar_t text[256] = {};
    DWORD bytes = sizeof(text) - sizeof(wchar_t);
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text, &bytes) != ERROR_SUCCESS)
        return {};
    return text;
}

std::wstring UninstallEntries() {
    std::vector<std::wstring> entries;
    ScopedRegKey root;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallRoot, 0, KEY_READ, root.put()) ==
        ERROR_SUCCESS) {
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            DWORD length = 256;
            if (RegEnumKeyExW(root.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            ScopedRegKey entry;
            if (RegOpenKeyExW(root.get(), name, 0, KEY_READ, entry.put()) != ERROR_SUCCESS)
                continue;
            const std::wstring displayName = StringValue(entry.get(), L"DisplayName");
            if (displayName.find(L"Ferrolux") != std::wstring::npos)
                entries.push_back(displayName + L" " + StringValue(entry.get(), L"DisplayVersion"));
        }
    }
    return Joined(entries, L"none");
}

// The files directly in the folder, or how many entries the tree holds.
std::wstring FolderContent(const std::wstring& folder, bool countOnly) {
    if (!FileExists(folder))
        return L"absent";
    std::vector<std::wstring> names;
    size_t count = 0;
    std::vector<std::wstring> pending{folder};
    while (!pending.empty()) {
        const std::wstring current = pending.back();
        pending.pop_back();
        WIN32_FIND_DATAW entry;
        ScopedFindHandle find(FindFirstFileW((current + L"\\*").c_str(), &entry));
        if (!find)
            continue;
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            ++count;
            if (current == folder)
                names.push_back(name);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                pending.push_back(current + L"\\" + name);
        } while (FindNextFileW(find.get(), &entry));
    }
    if (countOnly)
        return std::to_wstring(count) + L" files and folders";
    return Joined(names, L"empty");
}

std::wstring Shortcut(const std::wstring& shortcut) {
    if (FileExists(shortcut))
        return L"Orvane Utility\\Ferrolux.lnk";
    return FileExists(shortcut.substr(0, shortcut.rfind(L'\\'))) ? L"none (Orvane Utility kept)"
                                                                 : L"absent";
}

// Each Run value of the product, with the command it holds.
void ShowRunValues() {
    ScopedRegKey key;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ, key.put());
    for (const wchar_t* name : kLegacyMachineRunValues) {
        std::wstring data = key ? StringValue(key.get(), name) : L"";
        Show((std::wstring(L"Run ") + name).c_str(), data.empty() ? L"absent" : data);
    }
}

// Each logon task of the product, with the command it starts as far as the
// scheduler keeps it (Wine's keeps no actions) and whether it starts at
// logon. Where the scheduler makes no logon triggers, as Wine's, Launcher's
// task cannot exist: the row says so.
void ShowTasks() {
    WineTaskFolder tasks({});
    const bool logonTasksPossible = tasks.MakesLogonTriggers();
    for (const wchar_t* name : kTasks) {
        std::wstring target = L"absent";
        if (!logonTasksPossible && wcscmp(name, kLauncherTask) == 0)
            target += L" (this scheduler takes no logon trigger)";
        if (tasks.HasTask(name)) {
            target = tasks.ActionPath(name);
            const std::wstring arguments = tasks.ActionArguments(name);
            if (target.empty())
                target = L"present (Wine keeps no program for it)";
            else
                target += (arguments.empty() ? L"" : L" " + arguments) +
                          (tasks.StartsAtLogon(name) ? L", at logon" : L", on another trigger");
        }
        Show((std::wstring(L"task ") + name).c_str(), target);
    }
}

void PrintLine(void*, DWORD, const wchar_t* line) {
    const size_t length = wcslen(line);
    std::printf("%ls%s", line, length > 0 && line[length - 1] == L'\n' ? "" : "\n");
    std::fflush(stdout);
}

int Listen() {
    ScopedHandle stop(CreateEventW(nullptr, TRUE, FALSE, kStopListening));
    DbwinListener listener;
    if (!stop || !listener.Open())
        return 1;
    std::printf("listening\n");
    std::fflush(stdout);
    listener.ReadUntilExit(stop.get(), DbwinListener::kEveryWriter, INFINITE, PrintLine, nullptr);
    return 0;
}

int CloseBoxes() {
    ScopedHandle stop(CreateEventW(nullptr, TRUE, FALSE, kStopListening));
    if (!stop)
        return 1;
    std::vector<ClosedDialog> closed;
    {
        DialogCloser closer(DialogCloser::Scope::AnyProcess);
        std::printf("closing\n");
        std::fflush(stdout);
        WaitForSingleObject(stop.get(), INFINITE);
        closed = closer.closed();
    }
    for (const ClosedDialog& box : closed) {
        std::wstring text;
        for (wchar_t c : box.text)
            text += c == L'\n' ? std::wstring(L"\\n") : std::wstring(1, c);
        std::printf("box\t%ls\t%ls\n", box.caption.c_str(), text.c_str());
    }
    return 0;
}

int StopListening() {
    ScopedHandle stop(OpenEventW(EVENT_MODIFY_STATE, FALSE, kStopListening));
    return stop && SetEvent(stop.get()) ? 0 : 1;
}

std::wstring TrayProgram() {
    DWORD ids[4096] = {};
    DWORD bytes = 0;
    std::vector<std::wstring> running;
    EnumProcesses(ids, sizeof(ids), &bytes);
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
        ScopedHandle process(
            OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]));
        wchar_t name[MAX_PATH] = {};
        if (process && GetModuleBaseNameW(process.get(), nullptr, name, MAX_PATH) &&
            lstrcmpiW(name, L"FerroluxApp.exe") == 0)
            running.push_back(L"running, PID " + std::to_wstring(ids[i]));
    }
    return Joined(running, L"not running");
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"wait")
        return WaitUntilNoProcessNamed(L"msiexec.exe", 180000) ? 0 : 1;
    if (command == L"listen")
        return Listen();
    if (command == L"stop")
        return StopListening();
    if (command == L"close-boxes")
        return CloseBoxes();
    if (command == L"restart-pending") {
        LayOutRestartPendingMachine({});
        return !testing::Test::HasFailure() && StartChargingDriver() ? 0 : 1;
    }
    if (command == L"start-driver")
        return StartChargingDriver() ? 0 : 1;
    if (command == L"legacy") {
        LayOutLegacyMachine();
        return testing::Test::HasFailure() ? 1 : 0;
    }
    if (command == L"task") {
        WineTaskFolder tasks({});
        for (int i = 2; i < argc; ++i)
            tasks.CreateDailyTask(argv[i]);
        return testing::Test::HasFailure() ? 1 : 0;
    }
    if (command != L"show")
        return 2;
    const LegacyLayout legacy = LegacyMachinePaths();
    Show(L"uninstall entries", UninstallEntries());
    Show(L"package folder", FolderContent(ProductFolder(), false));
    Show(L"legacy folder", FolderContent(legacy.folder, true));
    Show(L"Start-menu shortcut", Shortcut(legacy.shortcut));
    ShowRunValues();
    ShowTasks();
    Show(L"tray program", TrayProgram());
    return 0;
}
