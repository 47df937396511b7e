#include "tests/support/ScratchDrive.h"

#include "tests/support/LinuxLink.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

const wchar_t kRoot[] = L"Q:\\";
// The drive links of a Wine prefix lie beside the one of C:.
const char kDriveC[] = "c:/";
const char kDriveLink[] = "q:";

bool RootListed() {
    return GetFileAttributesW(kRoot) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

ScratchDrive::ScratchDrive() {
    const std::string driveC = LinuxPath(L"C:\\");
    const std::string target = LinuxPath(folder_.path());
    const size_t name = driveC.rfind(kDriveC);
    if (target.empty() || name == std::string::npos ||
        name + sizeof(kDriveC) - 1 != driveC.size()) {
        ADD_FAILURE() << "no drive links in this prefix: " << driveC;
        return;
    }
    if (RootListed()) {
        ADD_FAILURE() << "the drive Q: is taken";
        return;
    }
    link_ = driveC.substr(0, name) + kDriveLink;
    EXPECT_TRUE(RunLinux("/bin/ln", {"-s", target, link_}, RootListed)) << "Q: did not appear";
}

ScratchDrive::~ScratchDrive() {
    if (!link_.empty()) {
        EXPECT_TRUE(RunLinux("/bin/rm", {"-f", link_}, [] { return !RootListed(); }))
            << "Q: stayed";
    }
}

std::wstring ScratchDrive::operator/(const std::wstring& relative) const {
    return kRoot + relative;
}

void ScratchDrive::WriteFile(const std::wstring& relative, const std::string& content) const {
    folder_.WriteFile(relative, content);
}
