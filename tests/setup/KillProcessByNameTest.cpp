/*
 * Tests a routine that ends a process by name, first at the level of its name matching and letter
 * lowering, then as a whole. For the whole routine, six Windows calls are redirected to fakes that
 * answer from one global table, g_world, and record there what they were asked. Each test lays out
 * a table, runs the routine, then compares the debug trace and those records with what it expects.
 * The table has to be built before g_world is adjusted or the routine runs, because building it
 * resets the records. The last test uses running processes and the system's own listing order
 * instead.
 */
#include "setup/ImageNameList.h"
#include "setup/KillProcessByName.h"

#include "tests/support/DebugCapture.h"
#include "tests/support/ImportSlot.h"
#include "tests/support/NamedProcess.h"

#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

KIT_IMPORT_SLOT(EnumProcesses);
KIT_IMPORT_SLOT(OpenProcess);
KIT_IMPORT_SLOT(EnumProcessModules);
KIT_IMPORT_SLOT(GetModuleBaseNameW);
KIT_IMPORT_SLOT(TerminateProcess);
KIT_IMPORT_SLOT(CloseHandle);

namespace {

const std::wstring kPrefix = L"<FerroluxApp><MSIstarter> ";

std::vector<std::wstring> Traced(const DebugCapture& capture) {
    return WithoutPrefix(capture.lines(), kPrefix);
}

// ---- The list rule, without processes ----

struct ListCase {
    const wchar_t* list;
    const wchar_t* name;
    bool holds;
};

// A name counts when each of its two sides is a separator or an end of the list. In "xa.exe a.exe"
// the first hit, at index 1, has x before it, so the search has to go on to the one at index 7.
TEST(ListHoldsName, MatchesWholeNamesOnly) {
    const ListCase cases[] = {
        {L"ferroluxapp.exe", L"ferroluxapp.exe", true},
        // Endings and beginnings of a listed name are not names of their own.
        {L"ferroluxapp.exe", L"app.exe", false},
        {L"ferroluxapp.exe", L"p.exe", false},
        {L"ferroluxapp.exe", L"ferroluxapp", false},
        {L"ferroluxapp.exe.bak", L"ferroluxapp.exe", false},
        {L"my-ferroluxapp.exe", L"ferroluxapp.exe", false},
        {L"ferroluxapp.exe_old", L"ferroluxapp.exe", false},
        // Several names in one list, with any separator.
        {L"a.exe ferroluxapp.exe", L"ferroluxapp.exe", true},
        {L"ferroluxapp.exe,a.exe", L"a.exe", true},
        {L"x.exe;a.exe|y.exe", L"a.exe", true},
        {L"x.exe\ta.exe\r\n", L"a.exe", true},
        // A later whole occurrence counts after a partial one.
        {L"xa.exe a.exe", L"a.exe", true},
        {L"xa.exe ya.exe", L"a.exe", false},
        // Paths and quotes around a name.
        {L"c:\\program files\\orvane\\ferroluxapp.exe", L"ferroluxapp.exe", true},
        {L"\"ferroluxapp.exe\"", L"ferroluxapp.exe", true},
        {L"<unknown>", L"<unknown>", true},
        {L"x<unknown>", L"<unknown>", false},
        {L"", L"a.exe", false},
        {L"a.exe", L"", false},
        // Exact comparison: callers lower both sides.
        {L"FerroluxApp.exe", L"ferroluxapp.exe", false},
    };
    for (const ListCase& c : cases)
        EXPECT_EQ(c.holds, ListHoldsName(c.list, c.name))
            << "list [" << c.list << "] name [" << c.name << "]";
}

TEST(ListHoldsName, EverySeparatorBoundsAName) {
    // The separator is tried before the name and after it, since the two sides are separate
    // checks. The terminating null is not part of the std::wstring, so it is not tried.
    for (wchar_t separator : std::wstring(L" \t\n\v\f\r,;|\"*/:<>?\\")) {
        const std::wstring before = std::wstring(L"x.exe") + separator + L"a.exe";
        const std::wstring after = std::wstring(L"a.exe") + separator + L"x.exe";
        EXPECT_TRUE(ListHoldsName(before.c_str(), L"a.exe")) << "separator " << int(separator);
        EXPECT_TRUE(ListHoldsName(after.c_str(), L"a.exe")) << "separator " << int(separator);
    }
    // The character stands on both sides of the name, as in "x-a.exe-y", so neither side offers a
    // boundary.
    for (wchar_t other : std::wstring(L".-_()[]{}'!#$%&+=~`@0aZ\x00e9")) {
        const std::wstring list = std::wstring(L"x") + other + L"a.exe" + other + L"y";
        EXPECT_FALSE(ListHoldsName(list.c_str(), L"a.exe")) << "character " << int(other);
    }
}

// The characters @ and [ sit just outside A to Z, and ` and { just outside a to z, so a range that
// is off by one would alter one of them. The letters beyond ASCII must stay as they are, which a
// lowering that follows the locale would not ensure.
TEST(LowerAsciiLetters, LowersOnlyAToZ) {
    std::wstring text = L"FerroluxApp.EXE @[`{ \x00c4\x00d6\x0130 az";
    LowerAsciiLetters(text.data());
    EXPECT_EQ(L"ferroluxapp.exe @[`{ \x00c4\x00d6\x0130 az", text);
}

// ---- Seams: a process table of our own ----

struct FakeProcess {
    DWORD pid;
    std::wstring name;
    // The defaults describe a process for which each call succeeds. The cases set these flags by
    // position: {20, name, true, true} opens but fails its module query. Reordering the fields
    // would change the cases without a compile error.
    bool opens = true;
    bool modulesFail = false;
    bool nameFails = false;
    bool terminates = true;
};

// The fakes are plain functions without a context argument, so their input and their records live
// in one global. The "Wrong" flags are only ever raised by the fakes, so one bad call among many
// still shows at the end of a case.
struct ProcessWorld {
    std::vector<FakeProcess> processes;
    bool enumFails = false;
    DWORD enumBufferSize = 0;
    std::vector<DWORD> openedPids; // every open asked for
    bool openArgumentsWrong = false;
    bool moduleQueryWrong = false;
    bool nameQueryWrong = false;
    std::vector<DWORD> terminatedPids; // every termination asked for
    bool exitCodeWrong = false;
    std::vector<DWORD> closedPids;
    decltype(&::CloseHandle) realClose = nullptr;
};
ProcessWorld g_world;

constexpr uintptr_t kFirstHandle = 0xF0000;
// A mere marker: the module fake hands it out and the name fake compares it, and neither reads
// memory through it.
HMODULE const kFirstModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));

// Handles go up in steps of 4, so index 2 gives 0xF0008, which ProcessOf turns back into 2.
HANDLE HandleOf(size_t index) {
    return reinterpret_cast<HANDLE>(kFirstHandle + 4 * index);
}
// Returns null for a value that is not a handle of the table. With three processes 0xF0000,
// 0xF0004 and 0xF0008 are accepted and 0xF000C is not. The lower bound is tested before the
// subtraction, which would otherwise wrap around.
const FakeProcess* ProcessOf(HANDLE handle, size_t* index = nullptr) {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value < kFirstHandle || (value - kFirstHandle) % 4 != 0)
        return nullptr;
    size_t i = (value - kFirstHandle) / 4;
    if (i >= g_world.processes.size())
        return nullptr;
    if (index)
        *index = i;
    return &g_world.processes[i];
}

BOOL WINAPI FakeEnumProcesses(DWORD* ids, DWORD size, DWORD* returned) {
    g_world.enumBufferSize = size;
    if (g_world.enumFails)
        return FALSE;
    // Sizes are in bytes: a buffer of 4096 holds 1024 identifiers, so of 1500 processes the first
    // 1024 are reported. As with the real call, success does not tell the caller that some were
    // left out.
    DWORD count = std::min<DWORD>(size / sizeof(DWORD), g_world.processes.size());
    for (DWORD i = 0; i < count; ++i)
        ids[i] = g_world.processes[i].pid;
    *returned = count * sizeof(DWORD);
    return TRUE;
}

HANDLE WINAPI FakeOpenProcess(DWORD access, BOOL inherit, DWORD pid) {
    // Noted before the lookup, so refused opens are recorded too.
    g_world.openedPids.push_back(pid);
    // The access mask has to match exactly: an extra right raises the flag just as a missing one
    // does.
    g_world.openArgumentsWrong |=
        access != (PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE) || inherit;
    for (size_t i = 0; i < g_world.processes.size(); ++i)
        if (g_world.processes[i].pid == pid && g_world.processes[i].opens)
            return HandleOf(i);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

// Reports three modules as needed while the buffer holds one, and still succeeds, as the real call
// does. The caller must not take the larger size for a failure.
BOOL WINAPI FakeEnumProcessModules(HANDLE handle, HMODULE* modules, DWORD size, DWORD* needed) {
    const FakeProcess* p = ProcessOf(handle);
    g_world.moduleQueryWrong |= size != sizeof(HMODULE) || needed == nullptr;
    if (p == nullptr || p->modulesFail)
        return FALSE;
    *modules = kFirstModule;
    *needed = 3 * sizeof(HMODULE);
    return TRUE;
}

DWORD WINAPI FakeGetModuleBaseName(HANDLE handle, HMODULE module, LPWSTR name, DWORD size) {
    const FakeProcess* p = ProcessOf(handle);
    // The size is in characters, so passing the byte size of a 260-character buffer, 520, would
    // raise the flag.
    g_world.nameQueryWrong |= module != kFirstModule || size != 260;
    if (p == nullptr || p->nameFails)
        return 0;
    lstrcpynW(name, p->name.c_str(), static_cast<int>(size));
    return static_cast<DWORD>(wcslen(name));
}

BOOL WINAPI FakeTerminateProcess(HANDLE handle, UINT exitCode) {
    const FakeProcess* p = ProcessOf(handle);
    if (p == nullptr)
        return FALSE;
    // Recorded before the outcome is decided, so a refused termination appears in the list as
    // well. That is how a case can expect {20, 30} although only 30 ended.
    g_world.terminatedPids.push_back(p->pid);
    g_world.exitCodeWrong |= exitCode != 0;
    if (!p->terminates)
        SetLastError(ERROR_ACCESS_DENIED);
    return p->terminates;
}

// The swapped slot may also receive handles that are not from the table. Those go on to the saved
// original, since a call through the slot would come back here.
BOOL WINAPI FakeCloseHandle(HANDLE handle) {
    const FakeProcess* p = ProcessOf(handle);
    if (p == nullptr)
        return g_world.realClose(handle);
    g_world.closedPids.push_back(p->pid);
    return TRUE;
}

class FakeProcessTable {
  public:
    explicit FakeProcessTable(std::vector<FakeProcess> processes)
        : enum_(KIT_SLOT(EnumProcesses), FakeEnumProcesses),
          open_(KIT_SLOT(OpenProcess), FakeOpenProcess),
          modules_(KIT_SLOT(EnumProcessModules), FakeEnumProcessModules),
          name_(KIT_SLOT(GetModuleBaseNameW), FakeGetModuleBaseName),
          terminate_(KIT_SLOT(TerminateProcess), FakeTerminateProcess),
          close_(KIT_SLOT(CloseHandle), FakeCloseHandle) {
        // Clears what an earlier case left behind. It has to precede the next two assignments,
        // which it would otherwise undo.
        g_world = ProcessWorld{};
        g_world.processes = std::move(processes);
        g_world.realClose = close_.original();
    }

  private:
    ImportSwap<decltype(&::EnumProcesses)> enum_;
    ImportSwap<decltype(&::OpenProcess)> open_;
    ImportSwap<decltype(&::EnumProcessModules)> modules_;
    ImportSwap<decltype(&::GetModuleBaseNameW)> name_;
    ImportSwap<decltype(&::TerminateProcess)> terminate_;
    ImportSwap<decltype(&::CloseHandle)> close_;
};

struct KillCase {
    const char* what;
    const wchar_t* list;
    std::vector<FakeProcess> processes;
    std::vector<std::wstring> lines; // after the two list lines
    std::vector<DWORD> terminations; // asked for, in order
};

// The search stops at the first successful termination, not at the first match. In the first case
// process 30 gets no trace line because 20 has ended, while in the second 20 refuses and 30 is
// still tried. A process is traced under its own spelling, but the lines after it use the lowered
// name.
TEST(KillProcessByName, TerminatesTheFirstMatchingProcessThatLetsItself) {
    const FakeProcess explorer{10, L"explorer.exe"};
    const KillCase cases[] = {
        {"first match ends the search",
         L"FerroluxApp.exe",
         {explorer, {20, L"FerroluxApp.exe"}, {30, L"FerroluxApp.exe"}},
         {L"explorer.exe  (PID: 10)\n", L"FerroluxApp.exe  (PID: 20)\n", L"Found ferroluxapp.exe\n",
          L"Terminated ferroluxapp.exe\n"},
         {20}},
        {"a failed termination is traced and the search goes on",
         L"FerroluxApp.exe",
         {{20, L"FerroluxApp.exe", true, false, false, false}, explorer, {30, L"FerroluxApp.exe"}},
         {L"FerroluxApp.exe  (PID: 20)\n", L"Found ferroluxapp.exe\n",
          L"Failed to terminate ferroluxapp.exe\n", L"explorer.exe  (PID: 10)\n",
          L"FerroluxApp.exe  (PID: 30)\n", L"Found ferroluxapp.exe\n",
          L"Terminated ferroluxapp.exe\n"},
         {20, 30}},
        {"letter case is ignored both ways",
         L"ferroluxapp.exe",
         {{20, L"FERROLUXAPP.EXE"}},
         {L"FERROLUXAPP.EXE  (PID: 20)\n", L"Found ferroluxapp.exe\n",
          L"Terminated ferroluxapp.exe\n"},
         {20}},
        {"names that only end the listed name survive",
         L"FerroluxApp.exe",
         {{20, L"App.exe"}, {30, L"p.exe"}, {40, L"luxApp.exe"}},
         {L"App.exe  (PID: 20)\n", L"p.exe  (PID: 30)\n", L"luxApp.exe  (PID: 40)\n"},
         {}},
        {"several names in one list",
         L"Other.exe, FerroluxApp.exe",
         {{20, L"App.exe"}, {30, L"other.EXE"}},
         {L"App.exe  (PID: 20)\n", L"other.EXE  (PID: 30)\n", L"Found other.exe\n",
          L"Terminated other.exe\n"},
         {30}},
        {"closed processes and identifier 0 are skipped without a line",
         L"FerroluxApp.exe",
         {{0, L"FerroluxApp.exe"}, {20, L"FerroluxApp.exe", false}, {30, L"FerroluxApp.exe"}},
         {L"FerroluxApp.exe  (PID: 30)\n", L"Found ferroluxapp.exe\n",
          L"Terminated ferroluxapp.exe\n"},
         {30}},
        {"unreadable names are <unknown> and match nothing else",
         L"FerroluxApp.exe",
         {{20, L"FerroluxApp.exe", true, true}, {30, L"FerroluxApp.exe", true, false, true}},
         {L"<unknown>  (PID: 20)\n", L"<unknown>  (PID: 30)\n"},
         {}},
        {"a list naming <unknown> matches them",
         L"<UNKNOWN>",
         {explorer, {20, L"FerroluxApp.exe", true, true}},
         {L"explorer.exe  (PID: 10)\n", L"<unknown>  (PID: 20)\n", L"Found <unknown>\n",
          L"Terminated <unknown>\n"},
         {20}},
        {"no processes", L"FerroluxApp.exe", {}, {}, {}},
    };
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.what);
        DebugCapture capture;
        FakeProcessTable table(c.processes);
        KillProcessByName(c.list);

        // The expected text is lowered with the same function the list rule relies on, whose own
        // behaviour is checked in LowersOnlyAToZ.
        std::wstring lowered(c.list);
        LowerAsciiLetters(lowered.data());
        std::vector<std::wstring> expected = {
            L"Original input list: " + std::wstring(c.list) + L"\n",
            L"Input list of process to be killed: " + lowered + L"\n"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(expected, Traced(capture));
        EXPECT_EQ(c.terminations, g_world.terminatedPids);
        EXPECT_EQ(4096u, g_world.enumBufferSize);
        // Identifier 0 must be passed over before any open is attempted, not merely fail to open.
        EXPECT_EQ(g_world.openedPids.end(),
                  std::find(g_world.openedPids.begin(), g_world.openedPids.end(), 0u));
        EXPECT_FALSE(g_world.openArgumentsWrong);
        EXPECT_FALSE(g_world.moduleQueryWrong);
        EXPECT_FALSE(g_world.nameQueryWrong);
        EXPECT_FALSE(g_world.exitCodeWrong);
        // Every process that was opened is closed once.
        std::vector<DWORD> opened;
        // Rebuilt from the requests rather than from the table, because the search may stop early.
        // With identifiers 0, 20 and 30, where 20 refuses, the requests are 20 and 30 and only 30
        // needs closing. Comparing the vectors checks the order of closing as well.
        for (DWORD pid : g_world.openedPids)
            for (const FakeProcess& p : c.processes)
                if (p.pid == pid && p.opens)
                    opened.push_back(pid);
        EXPECT_EQ(opened, g_world.closedPids);
    }
}

TEST(KillProcessByName, ExaminesAtMostTheFirst1024Identifiers) {
    std::vector<FakeProcess> processes;
    for (DWORD i = 0; i < 1500; ++i)
        processes.push_back({100 + 4 * i, L"other.exe"});
    // Index 1023 is the last that fits into the buffer and index 1024 the first that does not.
    for (size_t tray : {size_t{1023}, size_t{1024}}) {
        SCOPED_TRACE(tray);
        std::vector<FakeProcess> laid = processes;
        laid[tray].name = L"FerroluxApp.exe";
        DebugCapture capture;
        FakeProcessTable table(laid);
        KillProcessByName(L"FerroluxApp.exe");
        EXPECT_EQ(tray == 1023 ? std::vector<DWORD>{laid[1023].pid} : std::vector<DWORD>{},
                  g_world.terminatedPids);
        // Both runs open 1024 processes: in one the match is the very last examined, in the other
        // there is none to stop at.
        EXPECT_EQ(1024u, g_world.openedPids.size());
    }
}

TEST(KillProcessByName, AFailedEnumerationTracesOnlyTheList) {
    DebugCapture capture;
    FakeProcessTable table({{20, L"FerroluxApp.exe"}});
    // Set after the table is built, since its constructor resets g_world.
    g_world.enumFails = true;
    KillProcessByName(L"FerroluxApp.exe");
    EXPECT_EQ((std::vector<std::wstring>{L"Original input list: FerroluxApp.exe\n",
                                         L"Input list of process to be killed: ferroluxapp.exe\n"}),
              Traced(capture));
    EXPECT_TRUE(g_world.openedPids.empty());
}

// ---- Real processes ----

TEST(KillProcessByName, EndsTheFirstRunningTrayProgramAndNoOtherProgram) {
    // App.exe and p.exe are endings of FerroluxApp.exe once case is ignored, so a comparison of
    // endings alone would take them as matches.
    StandInTray app(L"App.exe");
    StandInTray p(L"p.exe");
    StandInTray first(L"FerroluxApp.exe");
    StandInTray second(L"FerroluxApp.exe");
    StandInTray capitals(L"FERROLUXAPP.EXE");
    // Whichever of the two the system lists first is the one to go.
    for (const StandInTray* tray : {&first, &second, &capitals})
        ASSERT_GE(EnumerationPosition(tray->pid()), 0);
    // The smallest position wins, which is why the positions were first checked not to be
    // negative.
    const StandInTray* listedFirst = &first;
    for (const StandInTray* tray : {&second, &capitals})
        if (EnumerationPosition(tray->pid()) < EnumerationPosition(listedFirst->pid()))
            listedFirst = tray;

    DebugCapture capture;
    KillProcessByName(L"FerroluxApp.exe");

    // Starts at a value other than the expected 0, so that a 0 must have come from the process.
    // The wait is needed because termination is only begun when the call returns.
    DWORD exitCode = 99;
    EXPECT_TRUE(listedFirst->process().WaitForExit(5000, &exitCode));
    EXPECT_EQ(0u, exitCode);
    for (const StandInTray* tray : {&app, &p, &first, &second, &capitals})
        if (tray != listedFirst) {
            EXPECT_TRUE(tray->process().Running()) << "process " << tray->pid() << " survives";
        }

    const std::vector<std::wstring> lines = Traced(capture);
    // Two list lines, the process name, "Found" and "Terminated" make five. Other running
    // processes may add lines in between, so only the end of the trace is compared by position.
    ASSERT_GE(lines.size(), 5u);
    const std::wstring pid = L"  (PID: " + std::to_wstring(listedFirst->pid()) + L")\n";
    const std::wstring& named = lines[lines.size() - 3];
    // Only the ending is compared, as the name may be in either spelling. For "FerroluxApp.exe"
    // with identifier 1234 the line has 29 characters and the ending 14, so the comparison starts
    // at 15. The minimum keeps the start from wrapping around on a shorter line.
    EXPECT_EQ(pid, named.substr(named.size() - std::min(named.size(), pid.size())));
    EXPECT_EQ(L"Found ferroluxapp.exe\n", lines[lines.size() - 2]);
    EXPECT_EQ(L"Terminated ferroluxapp.exe\n", lines.back());
    // Processes listed before it were looked at under their own names.
    if (EnumerationPosition(app.pid()) < EnumerationPosition(listedFirst->pid())) {
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                         L"App.exe  (PID: " + std::to_wstring(app.pid()) + L")\n"));
    }
}

} // namespace
