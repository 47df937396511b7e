// Times Setup's operations in process. Each figure is printed as one line
//   <name> <min> <median> <max>
// in milliseconds, for bench/run.sh to put into its table.
//   BenchDriver kill <stand-ins> <calls>     KillProcessByName with extra processes running
//   BenchDriver runhidden <runs> <program>   RunHiddenAndWait on a program that ends at once
//   BenchDriver idle <semaphore>             a stand-in process: signals, then sleeps
//   BenchDriver guard <calls> <folder>       IsRemovableFolder on an old folder, the first call
//                                            of the process and the later ones
#include "setup/IsRemovableFolder.h"
#include "setup/KillProcessByName.h"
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
    if (mode == L"guard" && argc == 4)
        return Guard(_wtoi(argv[2]), argv[3]);
    std::fprintf(stderr, "usage: BenchDriver kill N CALLS | runhidden RUNS PROGRAM | idle NAME | "
                         "guard CALLS FOLDER\n");
    return 2;
}
