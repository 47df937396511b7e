// Setup on a machine where the charging driver's uninstallation waits for a
// restart: the driver stand-in (tests/harness/AmpvioStandIn.c) loaded and
// answering on its interface while the USB class no longer lists it.
#include "common/Scoped.h"
#include "tests/support/DialogCloser.h"
#include "tests/support/RestartPendingMachine.h"
#include "tests/windows/CheckMachine.h"
#include "tests/windows/Checks.h"

#include <shlwapi.h>

#include <gtest/gtest.h>

namespace {

const wchar_t kService[] = L"Ampvio";
const wchar_t kUsbClassKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{36fc9e60-c465-11cf-8056-444553540000}";
const wchar_t kRestartCaption[] = L"Please restart your computer first";

// Stops and deletes the driver service and takes its device and the class's
// filter list away again.
class ChargingDriverRemoval {
  public:
    ~ChargingDriverRemoval() {
        ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        ScopedServiceHandle service(
            manager ? OpenServiceW(manager.get(), kService, SERVICE_STOP | DELETE) : nullptr);
        SERVICE_STATUS status{};
        if (service)
            ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        if (!service || !DeleteService(service.get()))
            NoteLeftOnMachine("the driver service Ampvio");
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\AMPVIO");
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\"
                                         L"{3abf6f2d-71c4-462a-8a92-1e6861e6af27}");
        SHDeleteValueW(HKEY_LOCAL_MACHINE, kUsbClassKey, L"LowerFilters");
    }
};

} // namespace

void CheckRestartPending() {
    if (!UnderWine())
        GTEST_SKIP() << "Windows loads no unsigned driver and lists only the devices Plug and "
                        "Play made: the driver stand-in runs under Wine alone";
    MachineRestore restore;
    InstallEarlierProduct();
    ASSERT_FALSE(testing::Test::HasFailure());
    ChargingDriverRemoval removal;
    LayOutRestartPendingMachine({});
    ASSERT_TRUE(StartChargingDriver()) << "the driver stand-in did not start";
    KitFolder kit(L"2.1.0");
    DialogCloser boxes(DialogCloser::Scope::AnyProcess);
    RunSetupAndWaitForInstallation(Quoted(kit.setup()) + L" /qn");
    const std::vector<ClosedDialog> closed = boxes.closed();
    ASSERT_EQ(1u, closed.size()) << "no restart warning";
    EXPECT_EQ(kRestartCaption, closed[0].caption);
    // Nothing removed, nothing installed.
    EXPECT_EQ(L"2.0.4", EarlierProductVersion());
    EXPECT_EQ(L"", NewProductVersion());
}
