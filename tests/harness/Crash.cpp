// Crashes at once with an access violation. The harness must report a run of
// it as failed: without the prefix settings a crash under Wine can end with
// code 0 or hang. The exception is raised, not caused by a store to address
// 0: under an emulator (qemu-user runs the 32-bit build on machines without
// 32-bit code) Wine gets a hardware fault without its trap number and reports
// an illegal instruction instead.
#include <windows.h>

int wmain() {
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    return 0;
}
