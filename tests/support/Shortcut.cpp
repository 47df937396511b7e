#include "tests/support/Shortcut.h"

#include "common/Scoped.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The shell link file format: a header, then the link information whose
// volume and local base path give the target; no item list, no strings.
constexpr uint32_t kHeaderSize = 0x4C;
constexpr uint32_t kHasLinkInfo = 0x2;
constexpr uint32_t kShowNormal = 1;
constexpr uint32_t kLinkInfoHeaderSize = 0x1C;
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kVolumeIdSize = 0x11; // with an empty label
constexpr uint32_t kFixedDrive = 3;
const uint8_t kShellLinkClass[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

void Put32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

std::string CodePageText(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string converted(size, '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), converted.data(),
                        size, nullptr, nullptr);
    return converted;
}

} // namespace

void WriteShortcut(const std::wstring& path, const std::wstring& target) {
    ScopedComApartment apartment(CoInitialize(nullptr));
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  link.putVoid());
    if (SUCCEEDED(hr))
        hr = link->SetPath(target.c_str());
    if (SUCCEEDED(hr))
        hr = link->QueryInterface(IID_IPersistFile, file.putVoid());
    if (SUCCEEDED(hr))
        hr = file->Save(path.c_str(), TRUE);
    EXPECT_EQ(S_OK, hr) << "cannot save a shortcut";
}

void WriteRawShortcut(const std::wstring& path, const std::wstring& target) {
    const std::string base = CodePageText(target);
    std::vector<uint8_t> bytes;
    Put32(bytes, kHeaderSize);
    bytes.insert(bytes.end(), kShellLinkClass, kShellLinkClass + sizeof(kShellLinkClass));
    Put32(bytes, kHasLinkInfo);
    Put32(bytes, 0);            // file attributes
    for (int i = 0; i < 6; ++i) // creation, access and write times
        Put32(bytes, 0);
    Put32(bytes, 0); // file size
    Put32(bytes, 0); // icon index
    Put32(bytes, kShowNormal);
    Put32(bytes, 0); // hot key and two reserved fields
    Put32(bytes, 0);
    Put32(bytes, 0);
    ASSERT_EQ(kHeaderSize, bytes.size());

    // Link information: its header, the volume, the base path, an empty suffix.
    const uint32_t volumeOffset = kLinkInfoHeaderSize;
    const uint32_t baseOffset = volumeOffset + kVolumeIdSize;
    const uint32_t suffixOffset = baseOffset + static_cast<uint32_t>(base.size()) + 1;
    Put32(bytes, suffixOffset + 1);
    Put32(bytes, kLinkInfoHeaderSize);
    Put32(bytes, kVolumeIdAndLocalBasePath);
    Put32(bytes, volumeOffset);
    Put32(bytes, baseOffset);
    Put32(bytes, 0); // no network location
    Put32(bytes, suffixOffset);
    Put32(bytes, kVolumeIdSize);
    Put32(bytes, kFixedDrive);
    Put32(bytes, 0);    // serial number
    Put32(bytes, 0x10); // label offset
    bytes.push_back(0); // empty label
    bytes.insert(bytes.end(), base.begin(), base.end());
    bytes.push_back(0);
    bytes.push_back(0); // empty suffix
    Put32(bytes, 0);    // no extra data

    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << "cannot create a shortcut";
    DWORD written = 0;
    EXPECT_TRUE(
        WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size())
        << "cannot write a shortcut";
}
