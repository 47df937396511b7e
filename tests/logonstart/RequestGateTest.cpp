// The module's front: which requests it refuses and how, that each accepted
// request runs on a worker thread of its own, one at a time.
#include "logonstart/LogonStart.h"

#include "tests/support/LogonTraceCapture.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/FakeTaskScheduler.h"
#include "tests/support/ImportSlot.h"
#include "common/Scoped.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <functional>
#include <string>
#include <vector>

KIT_IMPORT_SLOT(GetVersion);
KIT_IMPORT_SLOT(CreateThread);
KIT_IMPORT_SLOT(CloseHandle);

namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const wchar_t kTask[] = L"Orvane Ferrolux";
const wchar_t kAuthor[] = L"Orvanix Computer Inc.";
const wchar_t kProgram[] = L"C:\\Program Files\\Orvane\\FerroluxApp.exe";

// An operation as a test calls it with a valid request, and what it gives
// when it refuses.
struct Operation {
    const wchar_t* name;
    std::function<int()> request;
    int refused;
    const wchar_t* busy; // the message of a refusal while another request runs
};

const Operation kOperations[] = {
    {L"EnableLogonStartup", [] { return EnableLogonStartup(kTask, kAuthor, nullptr, kProgram, 1); },
     -1, L"<LogonStart> EnableLogonStartup - The module is busy in handling other request"},
    {L"DisableLogonStartup", [] { return DisableLogonStartup(kTask); }, -1,
     L"<LogonStart> DisableLogonStartup - The module is busy in handling other request"},
    {L"IsLogonStartupEnabled", [] { return IsLogonStartupEnabled(kTask); }, 0,
     L"<LogonStart> IsLogonStartupEnabled( - The module is busy in handling other request"},
};

// What each operation gives when its worker ran against the fake scheduler:
// registered, removed, and the stored task (by default) enabled at logon.
const int kFakeRunResults[] = {0, 0, 1};

// CreateThread, passed on to Windows, with each start recorded.
struct ThreadStart {
    LPSECURITY_ATTRIBUTES security;
    SIZE_T stackSize;
    LPVOID parameter;
    DWORD flags;
    HANDLE thread;
};
std::vector<ThreadStart> g_threadStarts;
decltype(&::CreateThread) g_realCreateThread;

HANDLE WINAPI RecordingCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize,
                                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                                    LPDWORD id) {
    HANDLE thread = g_realCreateThread(security, stackSize, start, parameter, flags, id);
    g_threadStarts.push_back({security, stackSize, parameter, flags, thread});
    return thread;
}

class ThreadRecorder {
  public:
    ThreadRecorder() : swap_(KIT_SLOT(CreateThread), RecordingCreateThread) {
        g_realCreateThread = swap_.original();
        g_threadStarts.clear();
    }
    const std::vector<ThreadStart>& starts() const { return g_threadStarts; }

  private:
    ImportSwap<decltype(&::CreateThread)> swap_;
};

DWORD g_version;
DWORD WINAPI FakeGetVersion() {
    return g_version;
}

// GetVersion's layout: major version in the low byte, minor in the next, build above.
DWORD VersionWithMajor(BYTE major) {
    return major | (1u << 8) | (7601u << 16);
}

TEST(LogonStartGate, RefusesAMissingNameOrProgramWithoutStartingAThread) {
    struct Case {
        std::function<int()> request;
        int result;
        const wchar_t* message;
    };
    const Case cases[] = {
        {[] { return EnableLogonStartup(nullptr, kAuthor, nullptr, kProgram, 1); }, -1,
         L"<LogonStart> EnableLogonStartup - Parameter is invalided"},
        {[] { return EnableLogonStartup(kTask, kAuthor, nullptr, nullptr, 1); }, -1,
         L"<LogonStart> EnableLogonStartup - Parameter is invalided"},
        {[] { return DisableLogonStartup(nullptr); }, -1,
         L"<LogonStart> DisableLogonStartup - Parameter is invalided"},
        {[] { return IsLogonStartupEnabled(nullptr); }, 0,
         L"<LogonStart> IsLogonStartupEnabled - Parameter is invalided"},
    };
    // The arguments are looked at before the system.
    g_version = VersionWithMajor(5);
    ImportSwap versionSwap(KIT_SLOT(GetVersion), FakeGetVersion);
    ThreadRecorder threads;
    for (const Case& c : cases) {
        LogonTraceCapture trace;
        EXPECT_EQ(c.result, c.request());
        EXPECT_THAT(trace.messages(), ElementsAre(c.message));
    }
    EXPECT_THAT(threads.starts(), IsEmpty());
}

TEST(LogonStartGate, AcceptsEmptyTextsAndANullAuthorAndDescription) {
    FakeTaskScheduler scheduler;
    LogonTraceCapture trace;
    EXPECT_EQ(0, EnableLogonStartup(L"", nullptr, nullptr, L"", 0));
    EXPECT_EQ(0, DisableLogonStartup(L""));
    EXPECT_EQ(1, IsLogonStartupEnabled(L""));
    EXPECT_THAT(trace.messages(), IsEmpty());
}

TEST(LogonStartGate, RunsFromMajorVersionSixOn) {
    ImportSwap versionSwap(KIT_SLOT(GetVersion), FakeGetVersion);
    for (BYTE major : {5, 6, 10}) {
        g_version = VersionWithMajor(major);
        for (size_t i = 0; i < std::size(kOperations); ++i) {
            const Operation& operation = kOperations[i];
            SCOPED_TRACE(testing::Message() << "major " << int(major) << ", " << operation.name);
            FakeTaskScheduler scheduler;
            ThreadRecorder threads;
            LogonTraceCapture trace;
            const int result = operation.request();
            if (major < 6) {
                EXPECT_EQ(operation.refused, result);
                EXPECT_THAT(trace.messages(),
                            ElementsAre(L"<LogonStart> " + std::wstring(operation.name) +
                                        L" - The function is unsupported for this OS"));
                EXPECT_THAT(threads.starts(), IsEmpty());
                EXPECT_THAT(scheduler.Calls(), IsEmpty());
            } else {
                EXPECT_EQ(kFakeRunResults[i], result);
                EXPECT_THAT(trace.messages(), IsEmpty());
                EXPECT_EQ(1u, threads.starts().size());
            }
        }
    }
}

TEST(LogonStartGate, RefusesRequestsWhileOneRunsAndAcceptsTheNextOne) {
    FakeTaskScheduler scheduler;
    ThreadRecorder threads;
    LogonTraceCapture trace;
    std::vector<int> refusedResults;
    // The requests arrive while the removal's worker is deleting the task.
    scheduler.OnCall(L"ITaskFolder::DeleteTask", [&] {
        for (const Operation& operation : kOperations)
            refusedResults.push_back(operation.request());
        refusedResults.push_back(DisableLogonStartup(nullptr));
    });

    EXPECT_EQ(0, DisableLogonStartup(kTask));

    EXPECT_THAT(refusedResults, ElementsAre(-1, -1, 0, -1));
    EXPECT_THAT(trace.messages(),
                ElementsAre(kOperations[0].busy, kOperations[1].busy, kOperations[2].busy,
                            // the arguments are looked at before the module's state
                            L"<LogonStart> DisableLogonStartup - Parameter is invalided"));
    EXPECT_EQ(1u, threads.starts().size());

    scheduler.OnCall(L"ITaskFolder::DeleteTask", [] {});
    EXPECT_EQ(1, IsLogonStartupEnabled(kTask));
    EXPECT_EQ(2u, threads.starts().size());
}

// Releases the threads that arrive at it together, as often as it is used.
// It spins, so that the released threads go on within moments of each other,
// and gives up the processor only after a while of waiting.
class SpinBarrier {
  public:
    explicit SpinBarrier(long parties) : parties_(parties) {}
    // uses: how often the calling thread has arrived before.
    void ArriveAndWait(long uses) {
        arrived_.fetch_add(1);
        for (unsigned spins = 0; arrived_.load() < (uses + 1) * parties_; ++spins) {
            if (spins < 4096)
                YieldProcessor();
            else
                SwitchToThread();
        }
    }

  private:
    const long parties_;
    std::atomic<long> arrived_{0};
};

constexpr int kRounds = 300;

// The two racing threads share these. In round r racer i makes the request
// kOperations[(r + i) % 3], so the two ask for different operations.
struct Race {
    SpinBarrier barrier{2};
    HANDLE refusalAnswered;
    int results[kRounds][2];
    int roundsPlayed[2] = {};
};

bool IsRefusal(int racer, int round, int result) {
    return result == kOperations[(round + racer) % std::size(kOperations)].refused;
}

template <int Racer> DWORD WINAPI RunRacer(LPVOID parameter) {
    Race& race = *static_cast<Race*>(parameter);
    for (int round = 0; round < kRounds; ++round) {
        race.barrier.ArriveAndWait(2 * round);
        const int result = kOperations[(round + Racer) % std::size(kOperations)].request();
        race.results[round][Racer] = result;
        if (IsRefusal(Racer, round, result))
            SetEvent(race.refusalAnswered);
        race.barrier.ArriveAndWait(2 * round + 1);
        race.roundsPlayed[Racer] = round + 1;
        // Both see both results and stop together after a round gone wrong.
        if (IsRefusal(0, round, race.results[round][0]) ==
            IsRefusal(1, round, race.results[round][1]))
            break;
    }
    return 0;
}

// Two threads released together, each with a request while the module is
// idle: the claim of the gate decides, so exactly one runs and the other is
// refused as busy, round after round. The running worker holds on until the
// other request has been answered, so the two cannot pass one after the other.
TEST(LogonStartGate, LetsExactlyOneOfTwoSimultaneousRequestsRun) {
    FakeTaskScheduler scheduler;
    LogonTraceCapture trace;
    ScopedHandle refusalAnswered(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // Long enough for any refusal to come; only a second worker in one round waits it out.
    scheduler.OnCall(L"ITaskService::GetFolder",
                     [&] { WaitForSingleObject(refusalAnswered.get(), 10000); });
    auto race = std::make_unique<Race>();
    race->refusalAnswered = refusalAnswered.get();
    ScopedHandle racers[] = {
        ScopedHandle(CreateThread(nullptr, 0, RunRacer<0>, race.get(), 0, nullptr)),
        ScopedHandle(CreateThread(nullptr, 0, RunRacer<1>, race.get(), 0, nullptr))};
    ASSERT_TRUE(racers[0] && racers[1]);
    for (const ScopedHandle& racer : racers)
        WaitForSingleObject(racer.get(), INFINITE);

    std::vector<std::wstring> busyMessages;
    for (int round = 0; round < race->roundsPlayed[0]; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const int loser = IsRefusal(0, round, race->results[round][0]) ? 0 : 1;
        const int winner = 1 - loser;
        ASSERT_TRUE(IsRefusal(loser, round, race->results[round][loser])) << "both ran";
        ASSERT_EQ(kFakeRunResults[(round + winner) % std::size(kOperations)],
                  race->results[round][winner])
            << "both refused";
        busyMessages.push_back(kOperations[(round + loser) % std::size(kOperations)].busy);
    }
    EXPECT_EQ(kRounds, race->roundsPlayed[0]);
    EXPECT_EQ(busyMessages, trace.messages());
    EXPECT_THAT(scheduler.UnbalancedObjects(), IsEmpty());

    // Idle again.
    scheduler.OnCall(L"ITaskService::GetFolder", [] {});
    EXPECT_EQ(0, DisableLogonStartup(kTask));
}

std::vector<HANDLE> g_closedHandles;
decltype(&::CloseHandle) g_realCloseHandle;

BOOL WINAPI RecordingCloseHandle(HANDLE handle) {
    g_closedHandles.push_back(handle);
    return g_realCloseHandle(handle);
}

TEST(LogonStartGate, RunsEachRequestOnANewThreadAndClosesItsHandleAfterwards) {
    FakeTaskScheduler scheduler;
    DWORD workerThread = 0;
    scheduler.OnCall(L"CoInitializeEx", [&] { workerThread = GetCurrentThreadId(); });
    ThreadRecorder threads;
    g_closedHandles.clear();
    ImportSwap closeSwap(KIT_SLOT(CloseHandle), RecordingCloseHandle);
    g_realCloseHandle = closeSwap.original();

    EXPECT_EQ(0, DisableLogonStartup(kTask));

    ASSERT_EQ(1u, threads.starts().size());
    const ThreadStart& start = threads.starts()[0];
    EXPECT_EQ(nullptr, start.security);
    EXPECT_EQ(0u, start.stackSize);
    EXPECT_EQ(nullptr, start.parameter);
    EXPECT_EQ(0u, start.flags);
    EXPECT_NE(0u, workerThread);
    EXPECT_NE(GetCurrentThreadId(), workerThread);
    EXPECT_EQ(1, std::count(g_closedHandles.begin(), g_closedHandles.end(), start.thread));
}

DWORD g_threadError;

// Fails the module's thread starts. GoogleTest starts helper threads of its
// own through the same slot, with a parameter; those go on to Windows.
HANDLE WINAPI FailingCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize,
                                  LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                                  LPDWORD id) {
    if (parameter)
        return g_realCreateThread(security, stackSize, start, parameter, flags, id);
    SetLastError(g_threadError);
    return nullptr;
}

// A thread that cannot be started is a failed request, not a success.
TEST(LogonStartGate, ReportsAWorkerThreadThatCannotStartAndStaysIdle) {
    const struct {
        DWORD lastError;
        HRESULT failure;
        const wchar_t* text;
    } cases[] = {
        {ERROR_NOT_ENOUGH_MEMORY, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY),
         L" - CreateThread failed: 80070008"},
        {ERROR_SUCCESS, E_FAIL, L" - CreateThread failed: 80004005"},
    };
    FakeTaskScheduler scheduler;
    for (const auto& c : cases) {
        g_threadError = c.lastError;
        ImportSwap threadSwap(KIT_SLOT(CreateThread), FailingCreateThread);
        g_realCreateThread = threadSwap.original();
        for (const Operation& operation : kOperations) {
            SCOPED_TRACE(testing::Message() << "error " << c.lastError << ", " << operation.name);
            LogonTraceCapture trace;
            const int expected = operation.refused == 0 ? 0 : c.failure;
            EXPECT_EQ(expected, operation.request());
            EXPECT_THAT(trace.messages(),
                        ElementsAre(L"<LogonStart> " + std::wstring(operation.name) + c.text));
        }
    }
    EXPECT_THAT(scheduler.Calls(), IsEmpty());
    // The module is idle again.
    EXPECT_EQ(0, DisableLogonStartup(kTask));
}

// As Launcher makes them. Process security is set once; the second request
// is too late for it and goes on.
TEST(LogonStartGate, RunsTwoRequestsInARow) {
    FakeTaskScheduler scheduler;
    LogonTraceCapture trace;
    EXPECT_EQ(0, EnableLogonStartup(kTask, kAuthor, nullptr, kProgram, 1));
    scheduler.Fail(L"CoInitializeSecurity", RPC_E_TOO_LATE);
    EXPECT_EQ(0, DisableLogonStartup(L"FerroluxApp"));

    EXPECT_THAT(trace.messages(), IsEmpty());
    EXPECT_EQ(2u, scheduler.CallsOf(L"CoInitializeSecurity").size());
    EXPECT_EQ(1u, scheduler.CallsOf(L"ITaskFolder::RegisterTaskDefinition").size());
    EXPECT_THAT(scheduler.CallsOf(L"ITaskFolder::DeleteTask"),
                ElementsAre(L"ITaskFolder::DeleteTask(Orvane Ferrolux, 0)",
                            L"ITaskFolder::DeleteTask(FerroluxApp, 0)"));
    EXPECT_THAT(scheduler.UnbalancedObjects(), IsEmpty());
}

// Neither program lets the module's messages out.
TEST(LogonStartTrace, LetsNothingReachTheDebuggerOutput) {
    DebugCapture debugOutput;
    EXPECT_EQ(-1, DisableLogonStartup(nullptr));
    {
        FakeTaskScheduler scheduler;
        scheduler.Fail(L"ITaskService::Connect", E_ACCESSDENIED);
        EXPECT_EQ(E_ACCESSDENIED, DisableLogonStartup(kTask));
    }
    {
        FakeTaskScheduler scheduler;
        scheduler.Fail(L"ITriggerCollection::Create", E_NOTIMPL);
        EXPECT_EQ(E_NOTIMPL, EnableLogonStartup(kTask, kAuthor, nullptr, kProgram, 1));
    }
    EXPECT_THAT(debugOutput.lines(), IsEmpty());
}

} // namespace
