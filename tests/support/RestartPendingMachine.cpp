#include "tests/support/RestartPendingMachine.h"

#include "common/Scoped.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/RegistryValue.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

const wchar_t kService[] = L"Ampvio";
const wchar_t kUsbClassKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{36fc9e60-c465-11cf-8056-444553540000}";
const wchar_t kDeviceInstance[] = L"ROOT\\AMPVIO\\0000";
const wchar_t kDeviceInstanceKey[] = L"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\AMPVIO\\0000";
// The class of the driver's own device: system devices.
const wchar_t kDeviceClass[] = L"{4d36e97d-e325-11ce-bfc1-08002be10318}";
// The interface as Windows registers it: a key per interface under its
// class, named after the device path, with the device instance; its
// reference-string subkey "#" with the path and, while the interface is
// enabled, Control\Linked = 1. The device path is the stand-in's DOS name,
// spelled as Wine's setupapi writes it back when it lists the interface.
const wchar_t kInterfaceKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{3abf6f2d-71c4-462a-8a92-1e6861e6af27}\\"
    L"##?#ROOT#AMPVIO#0000#{3abf6f2d-71c4-462a-8a92-1e6861e6af27}";
const wchar_t kDevicePath[] = L"\\\\?\\root#ampvio#0000#{3abf6f2d-71c4-462a-8a92-1e6861e6af27}";

ScopedRegKey CreatedKey(const std::wstring& path) {
    ScopedRegKey key;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, key.put(), nullptr))
        << "cannot create HKLM\\" << testing::PrintToString(path);
    return key;
}

void SetValue(const std::wstring& keyPath, const wchar_t* name, DWORD type, const void* data,
              size_t bytes) {
    SetRegistryValue(CreatedKey(keyPath).get(), name, type, data, bytes);
}

void SetString(const std::wstring& keyPath, const wchar_t* name, const std::wstring& text) {
    SetRegistryString(CreatedKey(keyPath).get(), name, text);
}

bool RunsUnderWow64() {
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    return wow64 != FALSE;
}

// A 64-bit machine loads only 64-bit drivers, whatever the size of the
// programs under test.
std::wstring DriverStandIn() {
    return TestProgram(RunsUnderWow64() ? L"AmpvioStandIn64.sys" : L"AmpvioStandIn.sys");
}

// The system folder of the machine's own size: a 32-bit program sees SysWOW64
// as System32 and reaches the 64-bit one as Sysnative.
std::wstring NativeSystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    if (!RunsUnderWow64()) {
        GetSystemDirectoryW(folder, MAX_PATH);
        return folder;
    }
    GetWindowsDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + L"\\Sysnative";
}

// Wine runs a driver service that a 32-bit program created in its 32-bit
// driver host, where the 64-bit stand-in cannot load: a 32-bit program has the
// 64-bit service tool create it, as the 64-bit system would.
void CreateServiceThrough64BitTool(const std::wstring& imagePath) {
    std::wstring line = Quoted(NativeSystemFolder() + L"\\sc.exe") + L" create " + kService +
                        L" type= kernel start= demand error= ignore binPath= " + imagePath;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &started))
        << "cannot start the 64-bit sc.exe, error " << GetLastError();
    ScopedHandle process(started.hProcess);
    ScopedHandle thread(started.hThread);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.get(), 60000));
    DWORD exitCode = 1;
    GetExitCodeProcess(process.get(), &exitCode);
    ASSERT_EQ(0u, exitCode) << "sc.exe could not create the driver service";
}

// The driver lies in the 64-bit system folder's drivers, where the service
// manager looks for it under the name System32 (a 32-bit program's System32
// is SysWOW64, which has no drivers folder).
void InstallDriverService(const std::wstring& driverFile) {
    wchar_t system[MAX_PATH] = {};
    ASSERT_NE(0u, GetSystemDirectoryW(system, MAX_PATH));
    const std::wstring installed = std::wstring(system) + L"\\drivers\\Ampvio.sys";
    const std::wstring copied = NativeSystemFolder() + L"\\drivers\\Ampvio.sys";
    ASSERT_TRUE(CopyFileW(driverFile.c_str(), copied.c_str(), FALSE))
        << "cannot copy the driver to " << testing::PrintToString(copied) << ", error "
        << GetLastError();
    if (RunsUnderWow64()) {
        CreateServiceThrough64BitTool(installed);
        return;
    }
    ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager) << "no service manager, error " << GetLastError();
    ScopedServiceHandle service(
        CreateServiceW(manager.get(), kService, kService, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                       SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, installed.c_str(), nullptr,
                       nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(service) << "cannot install the driver service, error " << GetLastError();
}

// The USB class's LowerFilters, as a multi-string of these names.
void SetUsbLowerFilters(const std::vector<std::wstring>& names) {
    std::wstring list;
    for (const std::wstring& name : names)
        list += name + L'\0';
    list += L'\0';
    SetValue(kUsbClassKey, L"LowerFilters", REG_MULTI_SZ, list.data(),
             list.size() * sizeof(wchar_t));
}

} // namespace

void LayOutRestartPendingMachine(const std::vector<std::wstring>& lowerFilters) {
    InstallDriverService(DriverStandIn());
    SetString(kDeviceInstanceKey, L"ClassGUID", kDeviceClass);
    SetString(kDeviceInstanceKey, L"Service", kService);
    SetString(kInterfaceKey, L"DeviceInstance", kDeviceInstance);
    SetString(std::wstring(kInterfaceKey) + L"\\#", L"SymbolicLink", kDevicePath);
    const DWORD linked = 1;
    SetValue(std::wstring(kInterfaceKey) + L"\\#\\Control", L"Linked", REG_DWORD, &linked,
             sizeof(linked));
    SetUsbLowerFilters(lowerFilters);
}

bool StartChargingDriver() {
    ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    ScopedServiceHandle service(manager ? OpenServiceW(manager.get(), kService, SERVICE_START)
                                        : nullptr);
    return service && (StartServiceW(service.get(), 0, nullptr) ||
                       GetLastError() == ERROR_SERVICE_ALREADY_RUNNING);
}
