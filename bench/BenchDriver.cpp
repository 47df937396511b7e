// Times Setup's operations in process. Each figure is printed as one line
//   <name> <min> <median> <max>
// in milliseconds, for bench/run.sh to put into its table.
//   BenchDriver kill <stand-ins> <calls>     KillProcessByName with extra processes running
//   BenchDriver runhidden <runs> <program>   RunHiddenAndWait on a program that ends at once
//   BenchDriver removefolder <runs> <folder> RemoveFolder against cmd's rd /s /q
//   BenchDriver idle <semaphore>             a stand-in process: signals, then sleeps
//   BenchDriver remove <folder>              RemoveFolder on the folder, in a process of its own
//   BenchDriver guard <calls> <folder>       IsRemovableFolder on an old folder, the first call
//                                            of the process and the later ones
#include "setup/IsRemovableFolder.h"
#include "setup/KillProcessByName.h"
#include "setup/RemoveFolder.h"
#include "setup/RunHiddenAndWait.h"
#include "setup/TrayProgram.h"

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

double NowMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

void Report(const char* name, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    std::printf("%s %.3f %.3f %.3f\n", name, values.front(), median, values.back());
}

std::wstring OwnPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

DWORD ListedProcesses() {
    DWORD ids[1024];
    DWORD bytes = 0;
    EnumProcesses(ids, sizeof(ids), &bytes);
    return bytes / sizeof(DWORD);
}

int Idle(const wchar_t* semaphoreName) {
    HANDLE ready = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, semaphoreName);
    if (ready == nullptr)
        return 1;
    ReleaseSemaphore(ready, 1, nullptr);
    CloseHandle(ready);
    Sleep(INFINITE);
    return 0;
}

// KillProcessByName looking for a program that does not run, so every call
// examines every listed process.
int Kill(int standIns, int calls) {
    const wchar_t semaphoreName[] = L"KitBenchStandInsReady";
    HANDLE ready = CreateSemaphoreW(nullptr, 0, standIns, semaphoreName);
    std::vector<HANDLE> processes;
    const std::wstring commandLine = L"\"" + OwnPath() + L"\" idle " + semaphoreName;
    for (int i = 0; i < standIns; ++i) {
        std::wstring writable = commandLine;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info)) {
            std::fprintf(stderr, "stand-in %d did not start\n", i);
            break;
        }
        CloseHandle(info.hThread);
        processes.push_back(info.hProcess);
    }
    bool allReady = true;
    for (size_t i = 0; i < processes.size() && allReady; ++i)
        allReady = WaitForSingleObject(ready, 60000) == WAIT_OBJECT_0;

    int result = 1;
    if (allReady && processes.size() == static_cast<size_t>(standIns)) {
        std::vector<double> perCall;
        std::vector<double> perProcess;
        DWORD listed = 0;
        KillProcessByName(L"FerroluxApp.exe"); // warm-up
        for (int i = 0; i < calls; ++i) {
            listed = ListedProcesses();
            const double start = NowMs();
            KillProcessByName(L"FerroluxApp.exe");
            const double elapsed = NowMs() - start;
            perCall.push_back(elapsed);
            perProcess.push_back(elapsed / listed);
        }
        std::printf("listed %lu\n", static_cast<unsigned long>(listed));
        Report("kill_per_call", perCall);
        Report("kill_per_process", perProcess);
        result = 0;
    } else {
        std::fprintf(stderr, "the stand-ins did not all start\n");
    }
    for (HANDLE process : processes) {
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
    CloseHandle(ready);
    return result;
}

// Notes when a process of the job ends, as the system reports it.
struct ExitWatch {
    HANDLE port = nullptr;
    HANDLE ended = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    double endedAt = 0;
};

DWORD WINAPI WatchExits(void* parameter) {
    auto* watch = static_cast<ExitWatch*>(parameter);
    DWORD message = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* data = nullptr;
    while (GetQueuedCompletionStatus(watch->port, &message, &key, &data, INFINITE)) {
        if (message == JOB_OBJECT_MSG_EXIT_PROCESS ||
            message == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS) {
            watch->endedAt = NowMs();
            SetEvent(watch->ended);
        }
    }
    return 0;
}

// RunHiddenAndWait on a program that ends at once. This process and the
// programs it starts share a job whose notices say when the program ended;
// the figure is the time from that end to RunHiddenAndWait's return.
int RunHidden(int runs, const wchar_t* program) {
    std::wstring directory = program;
    directory.resize(directory.rfind(L'\\'));

    ExitWatch watch;
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    watch.port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job, watch.port};
    if (job == nullptr || watch.port == nullptr ||
        !SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association,
                                 sizeof(association)) ||
        !AssignProcessToJobObject(job, GetCurrentProcess())) {
        std::fprintf(stderr, "no job notices here\n");
        return 1;
    }
    CloseHandle(CreateThread(nullptr, 0, WatchExits, &watch, 0, nullptr));

    std::vector<double> calls;
    std::vector<double> late;
    for (int i = 0; i <= runs; ++i) {
        ResetEvent(watch.ended);
        const double start = NowMs();
        RunHiddenAndWait(directory.c_str(), program, L"");
        const double returned = NowMs();
        if (WaitForSingleObject(watch.ended, 5000) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "the program's end was not reported\n");
            return 1;
        }
        if (i == 0)
            continue; // warm-up
        calls.push_back(returned - start);
        late.push_back(returned - watch.endedAt);
    }
    Report("runhidden_call", calls);
    Report("runhidden_late", late);
    return 0;
}

// The tree each removal gets: the tray program, which marks a folder as the
// old installation that RemoveFolder may remove, and folders of files, all
// written anew.
constexpr int kTreeFolders = 200;
constexpr int kTreeFilesPerFolder = 10;

bool MakeTree(const std::wstring& root) {
    if (!CreateDirectoryW(root.c_str(), nullptr))
        return false;
    HANDLE tray = CreateFileW((root + L"\\" + kTrayProgramName).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (tray == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(tray);
    for (int folder = 0; folder < kTreeFolders; ++folder) {
        const std::wstring path = root + L"\\folder" + std::to_wstring(folder);
        if (!CreateDirectoryW(path.c_str(), nullptr))
            return false;
        for (int file = 0; file < kTreeFilesPerFolder; ++file) {
            const std::wstring name = path + L"\\file" + std::to_wstring(file) + L".txt";
            HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle == INVALID_HANDLE_VALUE)
                return false;
            DWORD written = 0;
            WriteFile(handle, "content\n", 8, &written, nullptr);
            CloseHandle(handle);
        }
    }
    return true;
}

// Runs the command line to its end; the time it took in milliseconds, or a
// negative figure when it did not start.
double TimeProcess(std::wstring commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const double start = NowMs();
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return -1;
    WaitForSingleObject(info.hProcess, INFINITE);
    const double elapsed = NowMs() - start;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return elapsed;
}

// Each round removes one tree with RemoveFolder and one with cmd's rd /s /q,
// each in a process of its own, the order alternating, and prints the pair
// ("removefolder_pair OURS RD", in ms); then a third in this process, to show
// RemoveFolder's own time per entry.
int RemoveFolders(int runs, const std::wstring& root) {
    const std::wstring removeCommand = L"\"" + OwnPath() + L"\" remove \"" + root + L"\"";
    const std::wstring rdCommand = L"cmd.exe /c rd /s /q \"" + root + L"\"";
    std::vector<double> removeFolder;
    std::vector<double> rd;
    std::vector<double> perEntry;
    constexpr int kEntries = kTreeFolders * (kTreeFilesPerFolder + 1) + 2;
    for (int i = 0; i <= runs; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool ours = (turn == 0) == (i % 2 == 0);
            if (!MakeTree(root)) {
                std::fprintf(stderr, "the tree could not be made\n");
                return 1;
            }
            const double elapsed = TimeProcess(ours ? removeCommand : rdCommand);
            if (elapsed < 0 || GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES) {
                std::fprintf(stderr, "%s left the tree\n", ours ? "RemoveFolder" : "rd /s /q");
                return 1;
            }
            if (i > 0) // the first round warms up
                (ours ? removeFolder : rd).push_back(elapsed);
        }
        if (i > 0)
            std::printf("removefolder_pair %.3f %.3f\n", removeFolder.back(), rd.back());
        if (!MakeTree(root))
            return 1;
        const double start = NowMs();
        RemoveFolder(root.c_str());
        if (i > 0)
            perEntry.push_back((NowMs() - start) / kEntries);
    }
    Report("removefolder_process", removeFolder);
    Report("rd_process", rd);
    Report("removefolder_per_entry", perEntry);
    return 0;
}

// The guard's judgement of an old folder that holds the tray program: every
// protected folder read and compared, the known folders' list included. The
// legacy removal asks it once a run, in a process of its own: the first call
// of a process is the cost of a run, the later ones show what is warmed up.
int Guard(int calls, const std::wstring& folder) {
    CreateDirectoryW(folder.c_str(), nullptr);
    HANDLE tray = CreateFileW((folder + L"\\" + kTrayProgramName).c_str(), GENERIC_WRITE, 0,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (tray == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(tray);
    std::vector<double> later;
    for (int i = 0; i <= calls; ++i) {
        bool missing = false;
        const double start = NowMs();
        const bool removable = IsRemovableFolder(folder.c_str(), missing);
        const double took = NowMs() - start;
        if (!removable) {
            std::fprintf(stderr, "the guard refused the old folder\n");
            return 1;
        }
        if (i == 0)
            std::printf("guard_first %.3f\n", took);
        else
            later.push_back(took);
    }
    Report("guard_later", later);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"idle" && argc == 3)
        return Idle(argv[2]);
    if (mode == L"kill" && argc == 4)
        return Kill(_wtoi(argv[2]), _wtoi(argv[3]));
    if (mode == L"runhidden" && argc == 4)
        return RunHidden(_wtoi(argv[2]), argv[3]);
    if (mode == L"removefolder" && argc == 4)
        return RemoveFolders(_wtoi(argv[2]), argv[3]);
    if (mode == L"guard" && argc == 4)
        return Guard(_wtoi(argv[2]), argv[3]);
    if (mode == L"remove" && argc == 3) {
        RemoveFolder(argv[2]);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: BenchDriver kill N CALLS | runhidden RUNS PROGRAM | "
                 "removefolder RUNS FOLDER | idle NAME | remove FOLDER | guard CALLS FOLDER\n");
    return 2;
}
