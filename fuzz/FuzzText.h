// Fuzz input read as Windows text: every two bytes are one UTF-16 code unit
// (little-endian), and NUL units split the input into strings. Each string
// lives in a heap block of exactly its length plus the terminator, so that
// AddressSanitizer reports any read past the NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

class FuzzText {
  public:
    FuzzText(const wchar_t* units, size_t length)
        : length_(length), text_(new wchar_t[length + 1]) {
        for (size_t i = 0; i < length; ++i)
            text_[i] = units[i];
        text_[length] = L'\0';
    }
    const wchar_t* get() const { return text_.get(); }
    wchar_t* data() { return text_.get(); }
    size_t length() const { return length_; }

  private:
    size_t length_;
    std::unique_ptr<wchar_t[]> text_;
};

// The strings of the input, at most `count` of them; the last one takes the
// rest of the input with its NUL units dropped. Missing strings are empty.
inline std::vector<FuzzText> SplitFuzzText(const uint8_t* data, size_t size, size_t count) {
    std::vector<wchar_t> units;
    for (size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    std::vector<FuzzText> texts;
    std::vector<wchar_t> current;
    for (wchar_t unit : units) {
        if (unit == L'\0') {
            if (texts.size() + 1 < count) {
                texts.emplace_back(current.data(), current.size());
                current.clear();
            }
            continue;
        }
        current.push_back(unit);
    }
    texts.emplace_back(current.data(), current.size());
    while (texts.size() < count)
        texts.emplace_back(nullptr, 0);
    return texts;
}

// A broken property is a finding: libFuzzer keeps the input that broke it.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)
