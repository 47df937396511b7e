// The checked copies that _FORTIFY_SOURCE turns the runtime's copies into
// where the compiler knows the size of the destination but not whether the
// copy fits, and the end of a program when one does not (the runtime's libssp
// would bring its stack guard's start-up with them).
#include "common/StackGuard.h"

#include <cstddef>
#include <cstring>

namespace {

const char kBufferOverflow[] = "*** buffer overflow detected ***\n";

} // namespace

extern "C" {

[[noreturn]] void __chk_fail() {
    EndAtFailedCheck(kBufferOverflow);
}

void* __memcpy_chk(void* to, const void* from, size_t count, size_t room) {
    if (count > room)
        __chk_fail();
    return std::memcpy(to, from, count);
}

void* __memmove_chk(void* to, const void* from, size_t count, size_t room) {
    if (count > room)
        __chk_fail();
    return std::memmove(to, from, count);
}

void* __memset_chk(void* to, int value, size_t count, size_t room) {
    if (count > room)
        __chk_fail();
    return std::memset(to, value, count);
}

} // extern "C"
