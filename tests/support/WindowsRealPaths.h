// Real paths as Windows tells them, where Wine tells others. Windows'
// GetFinalPathNameByHandleW names an object from its volume's own drive
// letter, and an object on a share "\\?\UNC\server\share\..."; Wine names it
// from the deepest drive letter that reaches it (a letter made onto a folder
// included) and a share by a local folder. For its lifetime the program finds
// (through GetProcAddress) a GetFinalPathNameByHandleW that gives Wine's
// answer with the mapped beginnings replaced, or none at all, as Windows XP.
#pragma once

#include <string>
#include <utility>
#include <vector>

class WindowsRealPaths {
  public:
    WindowsRealPaths();
    ~WindowsRealPaths();
    WindowsRealPaths(const WindowsRealPaths&) = delete;
    WindowsRealPaths& operator=(const WindowsRealPaths&) = delete;

    // A real path that begins with `wine` ("F:\", "C:\users\root\Temp\x\")
    // begins with `windows` instead ("Q:\Sys\Windows\Fonts\", "UNC\S\SHARE\").
    void Map(const std::wstring& wine, const std::wstring& windows);
    // The system tells no real path, as Windows XP.
    void TellNone();
    // What QueryDosDeviceW names as the target of a drive ("F:"): a volume
    // "\Device\HarddiskVolume1", or "\??\C:\Windows\Fonts" for a letter
    // onto a folder. Wine makes every drive a volume of its own.
    void MapDrive(const std::wstring& drive, const std::wstring& target);
};
