// Present devices of an interface class, as the device set calls and the
// device open and control calls see them, for the lifetime of the object.
// Swaps SetupDiGetClassDevsW and its companions, CreateFileW, DeviceIoControl
// and CloseHandle; files and handles that are not the fake devices' go to the
// real functions. Every call is recorded with what it was given.
#pragma once

#include "tests/support/ImportSlot.h"

#include <setupapi.h>

#include <string>
#include <vector>

struct FakeDevice {
    std::wstring path;
    // Error of the size query of the interface detail record.
    DWORD detailSizeError = ERROR_INSUFFICIENT_BUFFER;
    bool detailFails = false; // fetching the detail record fails
    bool openFails = false;   // CreateFileW fails
    bool answers = false;     // the control request succeeds
};

struct DeviceCalls {
    // SetupDiGetClassDevsW
    int setRequests = 0;
    GUID setClass{};
    bool setEnumeratorGiven = false;
    bool setWindowGiven = false;
    DWORD setFlags = 0;
    // SetupDiEnumDeviceInfo: index and record size field, per call
    std::vector<DWORD> elementIndices;
    std::vector<DWORD> elementSizeFields;
    // SetupDiEnumDeviceInterfaces: index, record size field, class, per call
    std::vector<DWORD> interfaceIndices;
    std::vector<DWORD> interfaceSizeFields;
    std::vector<GUID> interfaceClasses;
    bool interfaceElementGiven = false;
    // SetupDiGetDeviceInterfaceDetailW without a buffer (size queries) and with one
    std::vector<DWORD> sizeQueries;   // device index
    bool sizeQueryMalformed = false;  // a buffer, a size or an element was given
    std::vector<DWORD> detailFetches; // device index
    std::vector<DWORD> detailSizeFields;
    bool detailFetchMalformed = false; // buffer size not the reported one, or an element given
    // CreateFileW of fake device paths
    std::vector<std::wstring> opened;
    bool openArgumentsWrong =
        false; // not GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING, 0, no template
    // DeviceIoControl
    std::vector<DWORD> requested;  // device index
    bool requestMalformed = false; // code, input, output or overlapped not as the driver expects
    // CloseHandle of fake device handles, SetupDiDestroyDeviceInfoList
    std::vector<DWORD> closed; // device index
    int setsDestroyed = 0;
    bool wrongSetDestroyed = false;
};

class FakeDevices {
  public:
    // elements: number of device elements in the set; -1 for one per device.
    explicit FakeDevices(std::vector<FakeDevice> devices, int elements = -1);
    ~FakeDevices();
    FakeDevices(const FakeDevices&) = delete;
    FakeDevices& operator=(const FakeDevices&) = delete;

    // The device set cannot be obtained.
    void FailSet();
    const DeviceCalls& calls() const;

  private:
    ImportSwap<decltype(&::SetupDiGetClassDevsW)> classDevs_;
    ImportSwap<decltype(&::SetupDiEnumDeviceInfo)> enumInfo_;
    ImportSwap<decltype(&::SetupDiEnumDeviceInterfaces)> enumInterfaces_;
    ImportSwap<decltype(&::SetupDiGetDeviceInterfaceDetailW)> detail_;
    ImportSwap<decltype(&::SetupDiDestroyDeviceInfoList)> destroy_;
    ImportSwap<decltype(&::CreateFileW)> createFile_;
    ImportSwap<decltype(&::DeviceIoControl)> ioControl_;
    ImportSwap<decltype(&::CloseHandle)> closeHandle_;
};

// {3ABF6F2D-71C4-462A-8A92-1E6861E6AF27}, the charging driver's interface class.
extern const GUID kChargerInterfaceClass;
