// The bounded formatter with the formats the programs use: whatever the
// capacity and the arguments, the text ends with a NUL within the buffer,
// nothing is written past it, and the text is the full result cut to the
// capacity.
#include "common/BoundedFormat.h"
#include "fuzz/FuzzText.h"

#include <cwchar>
#include <vector>

namespace {

enum class Arguments { Text, TextUnsigned, Signed, Hex, TextHex };

struct Format {
    const wchar_t* format;
    Arguments arguments;
};

const Format kFormats[] = {
    {L"%s\\data\\409.msi", Arguments::Text},
    {L"/fv \"%s\" /qn /norestart", Arguments::Text},
    {L"Try to launch %s\n", Arguments::Text},
    {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%s", Arguments::Text},
    {L"\"%s\\FerroluxApp.exe\"", Arguments::Text},
    {L"\\%s", Arguments::Text},
    {L"%s  (PID: %u)\n", Arguments::TextUnsigned},
    {L"<FerroluxApp><Launcher> nCmdShow = %d\n", Arguments::Signed},
    {L"<LogonStart> EnableLogonStartup - Error saving the Task : %x", Arguments::Hex},
    {L"<LogonStart> %s - CoInitializeEx failed: %x", Arguments::TextHex},
};
constexpr size_t kFormatCount = sizeof(kFormats) / sizeof(kFormats[0]);

// Formats into `capacity` characters with the chosen format's arguments;
// true when the whole text fitted.
bool FormatWith(wchar_t* buffer, size_t capacity, const Format& format, const wchar_t* text,
                unsigned number) {
    switch (format.arguments) {
    case Arguments::Text:
        return FormatBounded(buffer, capacity, format.format, text);
    case Arguments::TextUnsigned:
    case Arguments::TextHex:
        return FormatBounded(buffer, capacity, format.format, text, number);
    case Arguments::Signed:
        return FormatBounded(buffer, capacity, format.format, static_cast<int>(number));
    case Arguments::Hex:
        return FormatBounded(buffer, capacity, format.format, number);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7)
        return 0;
    const Format& format = kFormats[data[0] % kFormatCount];
    const size_t capacity = (data[1] | (data[2] << 8)) % 1100;
    const unsigned number = data[3] | (data[4] << 8) | (data[5] << 16) | (unsigned(data[6]) << 24);
    const std::vector<FuzzText> texts = SplitFuzzText(data + 7, size - 7, 1);
    const wchar_t* text = texts[0].get();

    // The whole result, in room enough for any input.
    const size_t roomy = texts[0].length() + 128;
    std::vector<wchar_t> full(roomy);
    FUZZ_CHECK(FormatWith(full.data(), roomy, format, text, number));
    const size_t fullLength = std::wcslen(full.data());
    FUZZ_CHECK(fullLength < roomy - 1);

    // A heap block of exactly the capacity: AddressSanitizer stops any write past it.
    std::unique_ptr<wchar_t[]> buffer(new wchar_t[capacity == 0 ? 1 : capacity]);
    std::wmemset(buffer.get(), L'#', capacity == 0 ? 1 : capacity);
    const bool fitted = FormatWith(buffer.get(), capacity, format, text, number);
    FUZZ_CHECK(fitted == (fullLength < capacity));
    if (capacity == 0) {
        FUZZ_CHECK(buffer[0] == L'#'); // no room, nothing written
        return 0;
    }
    const wchar_t* end = std::wmemchr(buffer.get(), L'\0', capacity);
    FUZZ_CHECK(end != nullptr);
    const size_t length = static_cast<size_t>(end - buffer.get());
    FUZZ_CHECK(length == (fullLength < capacity ? fullLength : capacity - 1));
    FUZZ_CHECK(std::wmemcmp(buffer.get(), full.data(), length) == 0);
    return 0;
}
