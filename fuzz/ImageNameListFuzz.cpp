// Image-name matching: only names that occur in the list match; a name always
// matches itself and a list that holds it between separators; a name without
// separators matches exactly when it is one of the list's pieces between
// separators. Lowering turns A to Z into a to z, in place, and touches
// nothing else.
#include "fuzz/FuzzText.h"
#include "setup/ImageNameList.h"

#include <cwchar>
#include <vector>

namespace {

const wchar_t kSeparators[] = L" \t\n\v\f\r,;|\"*/:<>?\\";

FuzzText Joined(std::initializer_list<const FuzzText*> parts) {
    std::vector<wchar_t> units;
    for (const FuzzText* part : parts)
        units.insert(units.end(), part->get(), part->get() + part->length());
    return FuzzText(units.data(), units.size());
}

bool HoldsSeparator(const wchar_t* text) {
    return std::wcspbrk(text, kSeparators) != nullptr;
}

bool IsOneOfThePieces(const wchar_t* list, const wchar_t* name) {
    const size_t nameLength = std::wcslen(name);
    for (const wchar_t* piece = list;; ++piece) {
        const size_t length = std::wcscspn(piece, kSeparators);
        if (length == nameLength && std::wmemcmp(piece, name, length) == 0)
            return true;
        piece += length;
        if (*piece == L'\0')
            return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<FuzzText> texts = SplitFuzzText(data, size, 3);
    const FuzzText& list = texts[0];
    const FuzzText& name = texts[1];
    const wchar_t pick = texts[2].length() > 0 ? texts[2].get()[0] : 0;
    const FuzzText separator(&kSeparators[pick % (sizeof(kSeparators) / sizeof(wchar_t) - 1)], 1);

    const bool holds = ListHoldsName(list.get(), name.get());
    if (name.length() == 0) {
        FUZZ_CHECK(!holds);
    } else {
        if (holds)
            FUZZ_CHECK(std::wcsstr(list.get(), name.get()) != nullptr);
        FUZZ_CHECK(ListHoldsName(name.get(), name.get()));
        const FuzzText between = Joined({&list, &separator, &name, &separator, &list});
        FUZZ_CHECK(ListHoldsName(between.get(), name.get()));
        if (!HoldsSeparator(name.get()))
            FUZZ_CHECK(holds == IsOneOfThePieces(list.get(), name.get()));
    }

    FuzzText lowered = Joined({&list});
    LowerAsciiLetters(lowered.data());
    FUZZ_CHECK(std::wcslen(lowered.get()) == list.length());
    for (size_t i = 0; i < list.length(); ++i) {
        const wchar_t before = list.get()[i];
        const wchar_t after = lowered.get()[i];
        const bool upper = before >= L'A' && before <= L'Z';
        FUZZ_CHECK(after == (upper ? before - L'A' + L'a' : before));
    }
    return 0;
}
