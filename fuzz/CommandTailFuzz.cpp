// The command-line tail: always a suffix of the command line that never starts
// with a blank or control character, and behind a quoted program path with
// blanks the arguments come through unchanged.
#include "appframe/CommandTail.h"
#include "fuzz/FuzzText.h"

#include <cwchar>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<FuzzText> texts = SplitFuzzText(data, size, 1);
    const FuzzText& commandLine = texts[0];
    const wchar_t* tail = CommandLineTail(commandLine.get());
    FUZZ_CHECK(tail >= commandLine.get() && tail <= commandLine.get() + commandLine.length());
    FUZZ_CHECK(*tail == L'\0' || *tail > L' ');
    // A command line that starts with its arguments' separator has no program
    // name to skip: the tail is what follows the blanks.
    if (commandLine.length() > 0 && commandLine.get()[0] <= L' ') {
        const wchar_t* rest = commandLine.get();
        while (*rest != L'\0' && *rest <= L' ')
            ++rest;
        FUZZ_CHECK(tail == rest);
    }

    const wchar_t program[] = L"\"C:\\My Kit\\Setup.exe\" ";
    std::vector<wchar_t> full(program, program + std::wcslen(program));
    full.insert(full.end(), commandLine.get(), commandLine.get() + commandLine.length());
    const FuzzText started(full.data(), full.size());
    const wchar_t* arguments = commandLine.get();
    while (*arguments != L'\0' && *arguments <= L' ')
        ++arguments;
    FUZZ_CHECK(std::wcscmp(CommandLineTail(started.get()), arguments) == 0);
    return 0;
}
