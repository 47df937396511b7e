#include "setup/RestartPending.h"

#include "tests/support/FakeDevices.h"
#include "tests/support/ImportSlot.h"
#include "tests/support/RegistryOverride.h"

#include <gtest/gtest.h>

#include <optional>

KIT_IMPORT_SLOT(RegOpenKeyExW);

namespace {

const std::wstring kUsbClass =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{36fc9e60-c465-11cf-8056-444553540000}";

struct Filters {
    std::wstring data; // raw UTF-16 units, written as they stand
    DWORD type = REG_MULTI_SZ;
};
// A multi-string: each name ends with a NUL, the list with one more.
Filters MultiString(std::initializer_list<std::wstring> names) {
    // An empty list still yields one NUL, so it is written as 2 bytes, unlike the "empty data"
    // case, which writes none.
    std::wstring data;
    for (const std::wstring& name : names)
        data += name + L'\0';
    return {data + L'\0'};
}

void WriteFilters(RegistryOverride& registry, const Filters& filters) {
    // The registry adds a terminator to string data that the caller's buffer
    // has right behind it; a character there keeps the data as it stands.
    const std::wstring buffer = filters.data + L'Z';
    // The size is in bytes and leaves out the extra character, so the guard is never part of the
    // stored value.
    registry.SetBytes(kUsbClass, L"LowerFilters", buffer.data(),
                      static_cast<DWORD>(filters.data.size() * sizeof(wchar_t)), filters.type);
}

struct FilterCase {
    const char* what;
    // With nullopt the key exists but the value does not.
    std::optional<Filters> filters;
    int registered;
};

TEST(IsClassFilterRegistered, LooksForTheFilterInTheFirstNameOnly) {
    // The name then fills units 254 to 259, the last ones that fit, so a search that stops short
    // of the end would miss it.
    const std::wstring fits(260 - 6, L'x'); // with "Ampvio": the whole 520-byte buffer
    // The two oversized values start with the name, so their 0 shows that such a value is rejected
    // whole, not cut to the buffer and searched. The REG_SZ and REG_BINARY rows show that the
    // value type does not matter.
    const FilterCase cases[] = {
        {"first name", MultiString({L"Ampvio", L"usbfilt"}), 1},
        {"inside a longer first name", MultiString({L"OldAmpvio64"}), 1},
        {"only a later name", MultiString({L"usbfilt", L"Ampvio"}), 0},
        {"other letter case", MultiString({L"ampvio"}), 0},
        {"empty list", MultiString({}), 0},
        {"empty data", Filters{L""}, 0},
        {"value missing", std::nullopt, 0},
        {"plain string", Filters{std::wstring(L"Ampvio") + L'\0', REG_SZ}, 1},
        {"binary data", Filters{L"xAmpvio", REG_BINARY}, 1},
        {"no terminator, exactly the buffer", Filters{fits + L"Ampvio"}, 1},
        {"one byte over the buffer", Filters{L"Ampvio" + fits + L'\0'}, 0},
        {"far over the buffer", MultiString({L"Ampvio" + std::wstring(400, L'x')}), 0},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.what);
        RegistryOverride registry;
        // Creating the key first keeps "value missing" distinct from the missing key that a later
        // test covers.
        registry.CreateKey(kUsbClass);
        if (c.filters)
            WriteFilters(registry, *c.filters);
        EXPECT_EQ(c.registered, IsClassFilterRegistered());
    }
}

REGSAM g_accessAsked;
std::wstring g_keyAsked;
decltype(&::RegOpenKeyExW) g_realOpen;
LSTATUS WINAPI RecordOpen(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) {
    g_accessAsked = access;
    // Building a wstring from a null pointer is undefined, so a null path is recorded as empty.
    g_keyAsked = path ? path : L"";
    return g_realOpen(root, path, options, access, key);
}

TEST(IsClassFilterRegistered, OpensTheUsbClassKeyWithFullAccess) {
    RegistryOverride registry;
    WriteFilters(registry, MultiString({L"Ampvio"}));
    ImportSwap swap(KIT_SLOT(RegOpenKeyExW), RecordOpen);
    // RecordOpen forwards through this pointer, so it must be set before anything opens a key
    // through the swapped slot.
    g_realOpen = swap.original();
    EXPECT_EQ(1, IsClassFilterRegistered());
    EXPECT_EQ(kUsbClass, g_keyAsked);
    EXPECT_EQ(static_cast<REGSAM>(KEY_ALL_ACCESS), g_accessAsked);
}

TEST(IsClassFilterRegistered, WithoutTheClassKeyIsNotRegistered) {
    RegistryOverride registry;
    EXPECT_EQ(0, IsClassFilterRegistered());
}

TEST(IsRestartPending, ARegisteredFilterTouchesNoDevice) {
    RegistryOverride registry;
    WriteFilters(registry, MultiString({L"Ampvio"}));
    FakeDevices devices({{L"\\\\?\\charger#0", ERROR_INSUFFICIENT_BUFFER, false, false, true}});
    EXPECT_EQ(0, IsRestartPending());
    // Zero set requests shows that the filter check comes first and ends the call.
    EXPECT_EQ(0, devices.calls().setRequests);
    EXPECT_TRUE(devices.calls().opened.empty());
}

// Device i answers when its letter is 'A'; 'n' does not answer, 'o' cannot be
// opened, 'd' has no readable detail record, 's' fails the size query with
// another error than a short buffer.
std::vector<FakeDevice> Devices(const std::string& kinds) {
    std::vector<FakeDevice> devices;
    for (size_t i = 0; i < kinds.size(); ++i) {
        FakeDevice d;
        // The index makes each path unique, and equal letters always give equal paths, so a test
        // can rebuild the list to compare against.
        d.path = L"\\\\?\\root#charger#000" + std::to_wstring(i) + L"#{3abf6f2d}";
        d.answers = kinds[i] == 'A';
        d.openFails = kinds[i] == 'o';
        d.detailFails = kinds[i] == 'd';
        if (kinds[i] == 's')
            d.detailSizeError = ERROR_INVALID_PARAMETER;
        devices.push_back(d);
    }
    return devices;
}

struct ProbeCase {
    const char* kinds;
    int elements; // -1: one per device
    int pending;
    std::vector<DWORD> requested; // devices the control request went to
    // Includes the fetch that fails and ends the walk: a lone "n" takes two, index 0 and then the
    // missing index 1.
    size_t indicesWalked;         // element fetches made
};

TEST(IsRestartPending, ProbesDevicesInIndexOrderUntilOneAnswers) {
    // In "noA", device 0 gets the request without answering, device 1 cannot be opened and is
    // skipped, and device 2 answers, giving requests {0, 2} after three fetches. In "nAA" the walk
    // stops at device 1, so device 2 is never asked.
    const ProbeCase cases[] = {
        {"", -1, 0, {}, 1},        {"n", -1, 0, {0}, 2},      {"A", -1, 1, {0}, 1},
        {"noA", -1, 1, {0, 2}, 3}, {"ndA", -1, 1, {0, 2}, 3}, {"nAA", -1, 1, {0, 1}, 2},
        {"nsA", -1, 0, {0}, 2},  // a failed size query ends the probe
        {"nA", 1, 0, {0}, 2},    // fewer elements than interfaces bound the loop
        {"nA", 5, 1, {0, 1}, 2}, // fewer interfaces than elements too
        {"n", 5, 0, {0}, 2},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(std::string("devices ") + c.kinds + ", elements " +
                     std::to_string(c.elements));
        RegistryOverride registry; // no filter registered
        FakeDevices devices(Devices(c.kinds), c.elements);
        EXPECT_EQ(c.pending, IsRestartPending());
        const DeviceCalls& calls = devices.calls();
        EXPECT_EQ(c.requested, calls.requested);
        EXPECT_EQ(c.indicesWalked, calls.elementIndices.size());
        for (size_t i = 0; i < calls.elementIndices.size(); ++i)
            EXPECT_EQ(i, calls.elementIndices[i]);
        // Every device that was opened is closed again.
        EXPECT_EQ(c.requested, calls.closed);
        // Holds for every row, whether the walk ends by an answer, a failed query or the end of
        // the list.
        EXPECT_EQ(1, calls.setsDestroyed);
        EXPECT_FALSE(calls.wrongSetDestroyed);
    }
}

TEST(IsRestartPending, HandsTheRecordsAndTheRequestOverAsTheSystemDefinesThem) {
    RegistryOverride registry;
    FakeDevices devices(Devices("noA"));
    EXPECT_EQ(1, IsRestartPending());
    const DeviceCalls& calls = devices.calls();

    EXPECT_EQ(1, calls.setRequests);
    EXPECT_TRUE(IsEqualGUID(kChargerInterfaceClass, calls.setClass));
    EXPECT_FALSE(calls.setEnumeratorGiven);
    EXPECT_FALSE(calls.setWindowGiven);
    EXPECT_EQ(static_cast<DWORD>(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE), calls.setFlags);

    EXPECT_EQ(std::vector<DWORD>(3, sizeof(SP_DEVINFO_DATA)), calls.elementSizeFields);
    EXPECT_EQ((std::vector<DWORD>{0, 1, 2}), calls.interfaceIndices);
    EXPECT_EQ(std::vector<DWORD>(3, sizeof(SP_DEVICE_INTERFACE_DATA)), calls.interfaceSizeFields);
    for (const GUID& g : calls.interfaceClasses)
        EXPECT_TRUE(IsEqualGUID(kChargerInterfaceClass, g));
    EXPECT_FALSE(calls.interfaceElementGiven);

    EXPECT_EQ((std::vector<DWORD>{0, 1, 2}), calls.sizeQueries);
    EXPECT_FALSE(calls.sizeQueryMalformed);
    EXPECT_EQ((std::vector<DWORD>{0, 1, 2}), calls.detailFetches);
    // The size field holds the fixed size of the structure, not that of the larger buffer that
    // also takes the path.
    EXPECT_EQ(std::vector<DWORD>(3, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)),
              calls.detailSizeFields);
    EXPECT_FALSE(calls.detailFetchMalformed);

    const std::vector<FakeDevice> laid = Devices("noA");
    // Open attempts are logged even when they fail, so device 1 appears here but not among the
    // requested or closed ones.
    EXPECT_EQ((std::vector<std::wstring>{laid[0].path, laid[1].path, laid[2].path}), calls.opened);
    EXPECT_FALSE(calls.openArgumentsWrong);
    EXPECT_EQ((std::vector<DWORD>{0, 2}), calls.requested);
    EXPECT_FALSE(calls.requestMalformed);
    EXPECT_EQ((std::vector<DWORD>{0, 2}), calls.closed);
}

TEST(IsRestartPending, ADeviceSetThatCannotBeObtainedIsNotPending) {
    RegistryOverride registry;
    FakeDevices devices(Devices("A"));
    devices.FailSet();
    EXPECT_EQ(0, IsRestartPending());
    EXPECT_TRUE(devices.calls().opened.empty());
    // No set was obtained, so there is none to destroy.
    EXPECT_EQ(0, devices.calls().setsDestroyed);
}

} // namespace
