/*
 * Maps drive letters to a temporary folder through symbolic links beside the prefix's C: link,
 * made and removed with ln and rm. The constructor derives the link's path from that of C:, and
 * AlsoAsR derives the second from the first. The destructor removes the links before the folder
 * member is destroyed.
 */
#include "tests/support/ScratchDrive.h"

#include "tests/support/LinuxLink.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

const wchar_t kRoot[] = L"Q:\\";
const wchar_t kAliasRoot[] = L"R:\\";
// The drive links of a Wine prefix lie beside the one of C:.
const char kDriveC[] = "c:/";
const char kDriveLink[] = "q:";
const char kAliasLink[] = "r:";

bool Listed(const wchar_t* root) {
    return GetFileAttributesW(root) != INVALID_FILE_ATTRIBUTES;
}
bool RootListed() {
    return Listed(kRoot);
}
bool AliasListed() {
    return Listed(kAliasRoot);
}

} // namespace

ScratchDrive::ScratchDrive() {
    const std::string driveC = LinuxPath(L"C:\\");
    const std::string target = LinuxPath(folder_.path());
    // The path must end in the C: link itself: in "/p/dosdevices/c:/" the match is at 14, and 14 +
    // 3 is the length, 17.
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
    // Set after the checks, so a drive that was already there is not removed, and before ln runs,
    // so the destructor also clears a link that did not show up.
    link_ = driveC.substr(0, name) + kDriveLink;
    EXPECT_TRUE(RunLinux("/bin/ln", {"-s", target, link_}, RootListed)) << "Q: did not appear";
}

ScratchDrive::~ScratchDrive() {
    if (!alias_.empty()) {
        EXPECT_TRUE(RunLinux("/bin/rm", {"-f", alias_}, [] { return !AliasListed(); }))
            << "R: stayed";
    }
    if (!link_.empty()) {
        EXPECT_TRUE(RunLinux("/bin/rm", {"-f", link_}, [] { return !RootListed(); }))
            << "Q: stayed";
    }
}

void ScratchDrive::AlsoAsR() {
    if (link_.empty() || !alias_.empty())
        return;
    if (AliasListed()) {
        ADD_FAILURE() << "the drive R: is taken";
        return;
    }
    // Replaces the last two characters, "q:" by "r:".
    alias_ = link_.substr(0, link_.size() - (sizeof(kDriveLink) - 1)) + kAliasLink;
    EXPECT_TRUE(RunLinux("/bin/ln", {"-s", LinuxPath(folder_.path()), alias_}, AliasListed))
        << "R: did not appear";
}

std::wstring ScratchDrive::operator/(const std::wstring& relative) const {
    return kRoot + relative;
}

void ScratchDrive::WriteFile(const std::wstring& relative, const std::string& content) const {
    folder_.WriteFile(relative, content);
}
