// A stand-in for the charging filter driver, loaded as a kernel-driver
// service: while it runs, its device answers the driver's probe request as
// the real driver does while it is loaded. Its device's DOS name is the path
// of its device interface, so that opening the path setupapi gives for the
// interface reaches it.
#include <ntddk.h>

static const WCHAR kDeviceName[] = L"\\Device\\AmpvioStandIn";
static const WCHAR kInterfaceLink[] =
    L"\\DosDevices\\ROOT#AMPVIO#0000#{3abf6f2d-71c4-462a-8a92-1e6861e6af27}";

// Device type FILE_DEVICE_UNKNOWN, function 0x800, buffered, any access.
#define PROBE_REQUEST CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define PROBE_INPUT_BYTES 20

static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR written) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = written;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static NTSTATUS WINAPI OpenOrClose(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    return Complete(irp, STATUS_SUCCESS, 0);
}

// Only the probe, with its 20 bytes in and room for one byte out, succeeds.
static NTSTATUS WINAPI Control(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode != PROBE_REQUEST ||
        stack->Parameters.DeviceIoControl.InputBufferLength != PROBE_INPUT_BYTES ||
        stack->Parameters.DeviceIoControl.OutputBufferLength < 1)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    ((UCHAR*)irp->AssociatedIrp.SystemBuffer)[0] = 1;
    return Complete(irp, STATUS_SUCCESS, 1);
}

NTSTATUS WINAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    (void)registryPath;
    UNICODE_STRING name;
    UNICODE_STRING link;
    RtlInitUnicodeString(&name, kDeviceName);
    RtlInitUnicodeString(&link, kInterfaceLink);
    PDEVICE_OBJECT device;
    NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    driver->MajorFunction[IRP_MJ_CREATE] = OpenOrClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = OpenOrClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
    return STATUS_SUCCESS;
}
