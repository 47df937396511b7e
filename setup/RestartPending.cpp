#include "setup/RestartPending.h"

#include "common/Scoped.h"

#include <cwchar>

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(SP_DEVINFO_DATA) == 28, "device element record of the 32-bit build");
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28, "interface record of the 32-bit build");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 6,
              "size field of the 32-bit interface detail record");
#endif

namespace {

const wchar_t kUsbClassKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{36fc9e60-c465-11cf-8056-444553540000}";
const wchar_t kLowerFilters[] = L"LowerFilters";
const wchar_t kFilterName[] = L"Ampvio";

// {3ABF6F2D-71C4-462A-8A92-1E6861E6AF27}
const GUID kDriverInterface = {
    0x3abf6f2d, 0x71c4, 0x462a, {0x8a, 0x92, 0x1e, 0x68, 0x61, 0xe6, 0xaf, 0x27}};
// Device type FILE_DEVICE_UNKNOWN, function 0x800, buffered, any access.
constexpr DWORD kProbeControlCode =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(kProbeControlCode == 0x222000, "the driver's probe request");
constexpr DWORD kProbeInputBytes = 20;

constexpr DWORD kFilterBufferBytes = 520;

// Asks the device behind one interface whether the driver is loaded.
bool DeviceAnswers(HDEVINFO devices, SP_DEVICE_INTERFACE_DATA& iface, DWORD detailSize) {
    // A smaller block could not even hold the record's size field.
    if (detailSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return false;
    ScopedLocalMemory block(LocalAlloc(LPTR, detailSize));
    if (!block)
        return false;
    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.get());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(devices, &iface, detail, detailSize, nullptr, nullptr))
        return false;

    ScopedHandle device(CreateFileW(detail->DevicePath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    if (!device)
        return false;
    BYTE input[kProbeInputBytes] = {};
    BYTE output[1] = {};
    DWORD returned = 0;
    return DeviceIoControl(device.get(), kProbeControlCode, input, sizeof(input), output,
                           sizeof(output), &returned, nullptr) != FALSE;
}

} // namespace

int IsClassFilterRegistered() {
    ScopedRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUsbClassKey, 0, KEY_ALL_ACCESS, key.put()) !=
        ERROR_SUCCESS)
        return 0;
    // One character beyond the bytes read keeps data without a NUL terminated.
    wchar_t filters[kFilterBufferBytes / sizeof(wchar_t) + 1] = {};
    DWORD size = kFilterBufferBytes;
    if (RegQueryValueExW(key.get(), kLowerFilters, nullptr, nullptr,
                         reinterpret_cast<BYTE*>(filters), &size) != ERROR_SUCCESS)
        return 0;
    // Only the first name of the multi-string is looked at: the search ends
    // at its NUL.
    return wcsstr(filters, kFilterName) != nullptr ? 1 : 0;
}

int IsRestartPending() {
    if (IsClassFilterRegistered())
        return 0;
    ScopedDevInfo devices(SetupDiGetClassDevsW(&kDriverInterface, nullptr, nullptr,
                                               DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    // One index walks both the device elements and the interfaces; the
    // elements only bound the loop.
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA element{};
        element.cbSize = sizeof(element);
        if (!SetupDiEnumDeviceInfo(devices.get(), index, &element))
            return 0;
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof(iface);
        if (!SetupDiEnumDeviceInterfaces(devices.get(), nullptr, &kDriverInterface, index, &iface))
            return 0;
        DWORD detailSize = 0;
        if (!SetupDiGetDeviceInterfaceDetailW(devices.get(), &iface, nullptr, 0, &detailSize,
                                              nullptr) &&
            GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return 0;
        if (DeviceAnswers(devices.get(), iface, detailSize))
            return 1;
    }
}
