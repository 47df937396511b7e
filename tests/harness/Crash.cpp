// Crashes at once. The harness must report a run of it as failed: without
// the prefix settings a crash under Wine can end with code 0 or hang.
#include <windows.h>

int wmain() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
