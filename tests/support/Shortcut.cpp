#include "tests/support/Shortcut.h"

#include "common/Scoped.h"

#include <shlobj.h>

#include <gtest/gtest.h>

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
