/*
 * Plain functions stand in for the device set, open, control and close calls and answer them from
 * one global World. The usual path is a set handle, then interface records that carry a device
 * index, then the device's path, then a fake handle made from that same index, so any later call
 * can find its device again. Calls are noted before they are judged, so failed and malformed ones
 * show in DeviceCalls too. The constructor replaces the whole World, so one FakeDevices is meant
 * to live at a time.
 */
#include "tests/support/FakeDevices.h"

#include <cstddef>
#include <cstring>

KIT_IMPORT_SLOT(SetupDiGetClassDevsW);
KIT_IMPORT_SLOT(SetupDiEnumDeviceInfo);
KIT_IMPORT_SLOT(SetupDiEnumDeviceInterfaces);
KIT_IMPORT_SLOT(SetupDiGetDeviceInterfaceDetailW);
KIT_IMPORT_SLOT(SetupDiDestroyDeviceInfoList);
KIT_IMPORT_SLOT(CreateFileW);
KIT_IMPORT_SLOT(DeviceIoControl);
KIT_IMPORT_SLOT(CloseHandle);

const GUID kChargerInterfaceClass = {
    0x3abf6f2d, 0x71c4, 0x462a, {0x8a, 0x92, 0x1e, 0x68, 0x61, 0xe6, 0xaf, 0x27}};

namespace {

// Compared by value only; there is nothing behind it.
HDEVINFO const kFakeSet = reinterpret_cast<HDEVINFO>(static_cast<uintptr_t>(0x5E70));
constexpr uintptr_t kFirstDeviceHandle = 0xD0000;

struct World {
    std::vector<FakeDevice> devices;
    int elements = 0;
    bool setFails = false;
    DeviceCalls calls;
    decltype(&::CreateFileW) realCreateFile = nullptr;
    decltype(&::CloseHandle) realCloseHandle = nullptr;
};
// The swapped functions have the system's signatures and no room for a context pointer, so their
// state has to be global.
World g_world;

// Handles go up in steps of 4, as kernel handles do: device 0 gets 0xD0000, device 2 gets 0xD0008.
HANDLE DeviceHandle(size_t index) {
    return reinterpret_cast<HANDLE>(kFirstDeviceHandle + 4 * index);
}

// The device index behind a fake device handle, or -1.
long DeviceIndex(HANDLE handle) {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    // 0xD0008 gives index 2; 0xD0006 is no multiple of 4 from the start and gives -1. An index
    // beyond the list also gives -1, so the handle counts as someone else's.
    if (value < kFirstDeviceHandle || (value - kFirstDeviceHandle) % 4 != 0)
        return -1;
    size_t index = (value - kFirstDeviceHandle) / 4;
    return index < g_world.devices.size() ? static_cast<long>(index) : -1;
}

// Interface records carry their device's index + 1 in the reserved field.
long InterfaceIndex(const SP_DEVICE_INTERFACE_DATA* data) {
    // Zero means the enumeration never filled the record; that is why the index is stored plus
    // one.
    if (data == nullptr || data->Reserved == 0 || data->Reserved > g_world.devices.size())
        return -1;
    return static_cast<long>(data->Reserved - 1);
}

DWORD DetailSize(const FakeDevice& device) {
    // Counted from the start of DevicePath, not from sizeof, which already includes one character
    // and perhaps padding. A path of 10 characters needs 4 + 11 * 2 = 26 bytes, terminator
    // included.
    return static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                              (device.path.size() + 1) * sizeof(wchar_t));
}

HDEVINFO WINAPI FakeGetClassDevs(const GUID* classGuid, PCWSTR enumerator, HWND parent,
                                 DWORD flags) {
    DeviceCalls& c = g_world.calls;
    ++c.setRequests;
    c.setClass = classGuid ? *classGuid : GUID{};
    c.setEnumeratorGiven = enumerator != nullptr;
    c.setWindowGiven = parent != nullptr;
    c.setFlags = flags;
    // The real call reports failure as INVALID_HANDLE_VALUE, not null, and so does this one.
    if (g_world.setFails) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return kFakeSet;
}

BOOL WINAPI FakeEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA element) {
    DeviceCalls& c = g_world.calls;
    c.elementIndices.push_back(index);
    c.elementSizeFields.push_back(element ? element->cbSize : 0);
    if (set != kFakeSet) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // With 2 elements, indices 0 and 1 succeed and 2 ends the enumeration. The element record
    // itself is left as the caller passed it.
    if (index >= static_cast<DWORD>(g_world.elements)) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI FakeEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA element,
                                     const GUID* interfaceClass, DWORD index,
                                     PSP_DEVICE_INTERFACE_DATA data) {
    DeviceCalls& c = g_world.calls;
    c.interfaceIndices.push_back(index);
    c.interfaceSizeFields.push_back(data ? data->cbSize : 0);
    c.interfaceClasses.push_back(interfaceClass ? *interfaceClass : GUID{});
    c.interfaceElementGiven |= element != nullptr;
    if (set != kFakeSet || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (index >= g_world.devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    // The one field written; FakeGetDetail reads the device from it, so the caller must hand the
    // same record on.
    data->Reserved = index + 1;
    return TRUE;
}

BOOL WINAPI FakeGetDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                          PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                          PDWORD requiredSize, PSP_DEVINFO_DATA element) {
    DeviceCalls& c = g_world.calls;
    long index = InterfaceIndex(data);
    if (set != kFakeSet || index < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const FakeDevice& device = g_world.devices[static_cast<size_t>(index)];
    // The first of two steps: without a buffer the call reports the size and still returns FALSE,
    // by default with ERROR_INSUFFICIENT_BUFFER, which callers must take as the normal answer.
    if (detail == nullptr) {
        c.sizeQueries.push_back(static_cast<DWORD>(index));
        c.sizeQueryMalformed |= detailSize != 0 || requiredSize == nullptr || element != nullptr;
        if (requiredSize)
            *requiredSize = DetailSize(device);
        SetLastError(device.detailSizeError);
        return FALSE;
    }
    c.detailFetches.push_back(static_cast<DWORD>(index));
    c.detailSizeFields.push_back(detail->cbSize);
    c.detailFetchMalformed |= detailSize != DetailSize(device) || element != nullptr;
    // cbSize must be the size of the fixed structure, not of the buffer allocated for it. A wrong
    // detailSize or a given element is noted but does not fail the call.
    if (device.detailFails || detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, device.path.c_str(),
                (device.path.size() + 1) * sizeof(wchar_t));
    return TRUE;
}

BOOL WINAPI FakeDestroy(HDEVINFO set) {
    ++g_world.calls.setsDestroyed;
    g_world.calls.wrongSetDestroyed |= set != kFakeSet;
    return TRUE;
}

HANDLE WINAPI FakeCreateFile(LPCWSTR name, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE templateFile) {
    for (size_t i = 0; i < g_world.devices.size(); ++i) {
        const FakeDevice& device = g_world.devices[i];
        // The match is exact, case included; a null name matches no device and goes to the real
        // function. Of two devices with the same path the first answers.
        if (name == nullptr || device.path != name)
            continue;
        DeviceCalls& c = g_world.calls;
        c.opened.push_back(name);
        c.openArgumentsWrong |= access != GENERIC_WRITE || share != FILE_SHARE_WRITE ||
                                security != nullptr || disposition != OPEN_EXISTING || flags != 0 ||
                                templateFile != nullptr;
        if (device.openFails) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        return DeviceHandle(i);
    }
    return g_world.realCreateFile(name, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI FakeDeviceIoControl(HANDLE handle, DWORD code, LPVOID input, DWORD inputSize,
                                LPVOID output, DWORD outputSize, LPDWORD returned,
                                LPOVERLAPPED overlapped) {
    long index = DeviceIndex(handle);
    // Unlike opening and closing, a control request on a foreign handle is refused, not passed on.
    if (index < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DeviceCalls& c = g_world.calls;
    c.requested.push_back(static_cast<DWORD>(index));
    static const BYTE zeros[20] = {};
    // A malformed request is noted here, yet whether it succeeds depends on the device's answers
    // flag alone.
    c.requestMalformed |= code != 0x222000 || input == nullptr || inputSize != sizeof(zeros) ||
                          (input && std::memcmp(input, zeros, sizeof(zeros)) != 0) ||
                          output == nullptr || outputSize != 1 || returned == nullptr ||
                          overlapped != nullptr;
    if (!g_world.devices[static_cast<size_t>(index)].answers) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (returned)
        *returned = 0; // a driver may write nothing back
    return TRUE;
}

BOOL WINAPI FakeCloseHandle(HANDLE handle) {
    long index = DeviceIndex(handle);
    if (index < 0)
        return g_world.realCloseHandle(handle);
    // The handle stays valid afterwards, so closing it twice shows as two entries with the same
    // index.
    g_world.calls.closed.push_back(static_cast<DWORD>(index));
    return TRUE;
}

} // namespace

FakeDevices::FakeDevices(std::vector<FakeDevice> devices, int elements)
    : classDevs_(KIT_SLOT(SetupDiGetClassDevsW), FakeGetClassDevs),
      enumInfo_(KIT_SLOT(SetupDiEnumDeviceInfo), FakeEnumDeviceInfo),
      enumInterfaces_(KIT_SLOT(SetupDiEnumDeviceInterfaces), FakeEnumDeviceInterfaces),
      detail_(KIT_SLOT(SetupDiGetDeviceInterfaceDetailW), FakeGetDetail),
      destroy_(KIT_SLOT(SetupDiDestroyDeviceInfoList), FakeDestroy),
      createFile_(KIT_SLOT(CreateFileW), FakeCreateFile),
      ioControl_(KIT_SLOT(DeviceIoControl), FakeDeviceIoControl),
      closeHandle_(KIT_SLOT(CloseHandle), FakeCloseHandle) {
    g_world = World{};
    // The count is taken before the next line moves the devices away.
    g_world.elements = elements < 0 ? static_cast<int>(devices.size()) : elements;
    g_world.devices = std::move(devices);
    g_world.realCreateFile = createFile_.original();
    g_world.realCloseHandle = closeHandle_.original();
}

FakeDevices::~FakeDevices() = default;

void FakeDevices::FailSet() {
    g_world.setFails = true;
}

// The reference is to the live record: it goes on changing with later calls, and the next
// FakeDevices clears it.
const DeviceCalls& FakeDevices::calls() const {
    return g_world.calls;
}
