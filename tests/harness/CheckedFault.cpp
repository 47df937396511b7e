// Commits one fault of the kind the checked build must stop, chosen by its
// argument, with the checked build's flags: "stack" (a stack buffer overrun
// by one byte), "copy" (a copy past a member array, within its struct),
// "overflow" (signed overflow). Without a fault, or when the flags let the
// fault pass, it ends with code 0.
#include <climits>
#include <cstring>
#include <cwchar>

namespace {

// Each fault is small enough to go unnoticed without its check.
__attribute__((noinline)) int OverrunStack(volatile size_t count) {
    char buffer[8];
    for (size_t i = 0; i < count; ++i)
        buffer[i] = 'x';
    return buffer[0];
}

struct Record {
    wchar_t name[4];
    wchar_t rest[8];
};

__attribute__((noinline)) int CopyPastMember(volatile size_t count) {
    Record record = {};
    const wchar_t source[12] = L"abcdefghijk";
    std::wmemcpy(record.name, source, count);
    return record.rest[0];
}

__attribute__((noinline)) int OverflowSigned(volatile int addend) {
    volatile int value = INT_MAX;
    return value + addend > 0 ? 1 : 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 0;
    const wchar_t* fault = argv[1];
    if (std::wcscmp(fault, L"stack") == 0)
        OverrunStack(9);
    else if (std::wcscmp(fault, L"copy") == 0)
        CopyPastMember(6);
    else if (std::wcscmp(fault, L"overflow") == 0)
        OverflowSigned(1);
    return 0;
}
