/*
 * Puts a temporary folder under a drive letter by making symbolic links beside the prefix's link
 * of C:. RunLinux runs ln and rm, each with a check of whether Windows lists the name. The
 * constructor sets link_ only when Q: is free; the methods that add letters or shares take their
 * place from it and do nothing while it is empty. The destructor removes the links before the
 * member folder_ goes.
 */
#include "tests/support/ScratchDrive.h"

#include "tests/support/LinuxLink.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

const wchar_t kRoot[] = L"Q:\\";
// The drive links of a Wine prefix lie beside the one of C:.
const char kDriveC[] = "c:/";
const char kDriveLink[] = "q:";

bool Listed(const wchar_t* root) {
    return GetFileAttributesW(root) != INVALID_FILE_ATTRIBUTES;
}
bool RootListed() {
    return Listed(kRoot);
}

} // namespace

ScratchDrive::ScratchDrive() {
    const std::string driveC = LinuxPath(L"C:\\");
    const std::string target = LinuxPath(folder_.path());
    // The link's name must end the path: in "/p/dosdevices/c:/" it is found at 14, and 14 + 3 is
    // the whole length, 17. sizeof counts the terminator too, hence the - 1.
    const size_t name = driveC.rfind(kDriveC);
    if (target.empty() || name == std::string::npos ||
        name + sizeof(kDriveC) - 1 != driveC.size()) {
        ADD_FAILURE() << "no drive links in this prefix: " << driveC;
        return;
    }
    // Must come before link_ is set, or the destructor would remove a link that this object did
    // not make.
    if (RootListed()) {
        ADD_FAILURE() << "the drive Q: is taken";
        return;
    }
    // Set before ln runs, so that the destructor also clears up when the drive did not appear in
    // time.
    link_ = driveC.substr(0, name) + kDriveLink;
    EXPECT_TRUE(RunLinux("/bin/ln", {"-s", target, link_}, RootListed)) << "Q: did not appear";
}

ScratchDrive::~ScratchDrive() {
    for (const auto& [alias, name] : aliases_) {
        EXPECT_TRUE(RunLinux("/bin/rm", {"-f", alias}, [&] { return !Listed(name.c_str()); }))
            << alias << " stayed";
    }
    if (!link_.empty()) {
        EXPECT_TRUE(RunLinux("/bin/rm", {"-f", link_}, [] { return !RootListed(); }))
            << "Q: stayed";
    }
}

std::string ScratchDrive::DriveLinks() const {
    // Cuts the two characters of "q:" off: "/p/dosdevices/q:" gives "/p/dosdevices/". Callers
    // check first that link_ is not empty.
    return link_.substr(0, link_.size() - (sizeof(kDriveLink) - 1));
}

void ScratchDrive::AlsoAs(wchar_t letter, const std::wstring& relative) {
    LetterOnto(letter, relative.empty() ? folder_.path() : folder_ / relative);
}

void ScratchDrive::LetterOnto(wchar_t letter, const std::wstring& target) {
    const wchar_t root[] = {letter, L':', L'\\', L'\0'};
    if (link_.empty())
        return;
    if (Listed(root)) {
        ADD_FAILURE() << "the drive " << static_cast<char>(letter) << ": is taken";
        return;
    }
    const char name[] = {static_cast<char>(towlower(letter)), ':', '\0'};
    const std::string alias = DriveLinks() + name;
    // Noted before ln runs, for the same reason as link_.
    aliases_.push_back({alias, root});
    EXPECT_TRUE(RunLinux("/bin/ln", {"-s", LinuxPath(target), alias}, [&] { return Listed(root); }))
        << name << " did not appear";
}

void ScratchDrive::ShareAs(const std::wstring& server, const std::wstring& share,
                           const std::wstring& relative) {
    if (link_.empty())
        return;
    // The Windows name keeps its spelling while the link is in lower case: \\Srv\Data becomes
    // unc/srv/data.
    const std::wstring unc = L"\\\\" + server + L"\\" + share;
    auto lower = [](const std::wstring& name) {
        std::string text;
        for (const wchar_t c : name)
            text += static_cast<char>(towlower(c));
        return text;
    };
    const std::string folder = DriveLinks() + "unc/" + lower(server);
    const std::string alias = folder + "/" + lower(share);
    aliases_.push_back({alias, unc});
    // The shell gets the folder, the target and the link as $0, $1 and $2. mkdir -p accepts a
    // folder that exists, so one server can have several shares.
    EXPECT_TRUE(RunLinux("/bin/sh",
                         {"-c", "mkdir -p \\\"$0\\\" && ln -s \\\"$1\\\" \\\"$2\\\"", folder,
                          LinuxPath(folder_ / relative), alias},
                         [&] { return Listed(unc.c_str()); }))
        << "the share did not appear";
}

std::wstring ScratchDrive::operator/(const std::wstring& relative) const {
    return kRoot + relative;
}

void ScratchDrive::WriteFile(const std::wstring& relative, const std::string& content) const {
    folder_.WriteFile(relative, content);
}
