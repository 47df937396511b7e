// Owners for Windows resources: each releases what it holds when it goes out
// of scope, so a failing step can simply return.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <setupapi.h>

#include <utility>

template <typename Traits> class UniqueAny {
  public:
    using Type = typename Traits::Type;

    UniqueAny() = default;
    explicit UniqueAny(Type value) : value_(value) {}
    ~UniqueAny() { reset(); }
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    UniqueAny(UniqueAny&& other) noexcept : value_(other.release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    Type get() const { return value_; }
    bool valid() const { return Traits::IsValid(value_); }
    explicit operator bool() const { return valid(); }

    // Releases the current value and hands out its slot for an out-parameter.
    Type* put() {
        reset();
        return &value_;
    }
    Type release() { return std::exchange(value_, Traits::Invalid()); }
    void reset(Type value = Traits::Invalid()) {
        Type old = std::exchange(value_, value);
        if (Traits::IsValid(old))
            Traits::Close(old);
    }

  private:
    Type value_ = Traits::Invalid();
};

struct HandleTraits {
    using Type = HANDLE;
    static Type Invalid() { return nullptr; }
    static bool IsValid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Type h) { CloseHandle(h); }
};
using ScopedHandle = UniqueAny<HandleTraits>;

struct RegKeyTraits {
    using Type = HKEY;
    static Type Invalid() { return nullptr; }
    static bool IsValid(Type k) { return k != nullptr; }
    static void Close(Type k) { RegCloseKey(k); }
};
using ScopedRegKey = UniqueAny<RegKeyTraits>;

struct FindHandleTraits {
    using Type = HANDLE;
    static Type Invalid() { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Type h) { FindClose(h); }
};
using ScopedFindHandle = UniqueAny<FindHandleTraits>;

struct MapViewTraits {
    using Type = void*;
    static Type Invalid() { return nullptr; }
    static bool IsValid(Type v) { return v != nullptr; }
    static void Close(Type v) { UnmapViewOfFile(v); }
};
// A view from MapViewOfFile.
using ScopedMapView = UniqueAny<MapViewTraits>;

struct DevInfoTraits {
    using Type = HDEVINFO;
    static Type Invalid() { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Type h) { SetupDiDestroyDeviceInfoList(h); }
};
using ScopedDevInfo = UniqueAny<DevInfoTraits>;

struct SidTraits {
    using Type = PSID;
    static Type Invalid() { return nullptr; }
    static bool IsValid(Type s) { return s != nullptr; }
    static void Close(Type s) { FreeSid(s); }
};
// A SID from AllocateAndInitializeSid.
using ScopedSid = UniqueAny<SidTraits>;

struct BstrTraits {
    using Type = BSTR;
    static Type Invalid() { return nullptr; }
    static bool IsValid(Type s) { return s != nullptr; }
    static void Close(Type s) { SysFreeString(s); }
};
using ScopedBstr = UniqueAny<BstrTraits>;

template <typename T> struct CoTaskMemoryTraits {
    using Type = T*;
    static Type Invalid() { return nullptr; }
    static bool IsValid(Type m) { return m != nullptr; }
    static void Close(Type m) { CoTaskMemFree(m); }
};
// A block a COM object handed out from CoTaskMemAlloc: a string, an array.
template <typename T> using ScopedCoTaskMemory = UniqueAny<CoTaskMemoryTraits<T>>;

struct LocalMemoryTraits {
    using Type = HLOCAL;
    static Type Invalid() { return nullptr; }
    static bool IsValid(Type m) { return m != nullptr; }
    static void Close(Type m) { LocalFree(m); }
};
// A zero-filled heap block from LocalAlloc(LPTR, ...).
using ScopedLocalMemory = UniqueAny<LocalMemoryTraits>;

struct ServiceHandleTraits {
    using Type = SC_HANDLE;
    static Type Invalid() { return nullptr; }
    static bool IsValid(Type h) { return h != nullptr; }
    static void Close(Type h) { CloseServiceHandle(h); }
};
// The service manager or a service, from OpenSCManagerW, CreateServiceW or OpenServiceW.
using ScopedServiceHandle = UniqueAny<ServiceHandleTraits>;

// A VARIANT that is cleared when it goes out of scope.
class ScopedVariant {
  public:
    ScopedVariant() { VariantInit(&value_); }
    ~ScopedVariant() { VariantClear(&value_); }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;

    VARIANT& get() { return value_; }
    const VARIANT& get() const { return value_; }

  private:
    // Empty even where VariantInit could not be reached (setup/DelayedImports.h).
    VARIANT value_{};
};

// COM on the calling thread, uninitialised when it goes out of scope if the
// initialisation succeeded (S_FALSE, already initialised, included). Declare
// it before the interface pointers it serves, so they are released first.
class ScopedComApartment {
  public:
    explicit ScopedComApartment(HRESULT initialization) : initialized_(SUCCEEDED(initialization)) {}
    ~ScopedComApartment() {
        if (initialized_)
            CoUninitialize();
    }
    ScopedComApartment(const ScopedComApartment&) = delete;
    ScopedComApartment& operator=(const ScopedComApartment&) = delete;

  private:
    bool initialized_;
};

// A COM interface pointer that is released when it goes out of scope.
template <typename T> class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    T** put() {
        reset();
        return &ptr_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (T* old = std::exchange(ptr_, nullptr))
            old->Release();
    }

  private:
    T* ptr_ = nullptr;
};

// A privilege of the process token, enabled for the object's lifetime and then
// put back exactly as it was found; no other privilege is touched. When the
// token does not hold the privilege, nothing changes and nothing is restored.
class ScopedPrivilege {
  public:
    explicit ScopedPrivilege(const wchar_t* name) {
        TOKEN_PRIVILEGES wanted = {};
        wanted.PrivilegeCount = 1;
        wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        DWORD size = 0;
        // A partial adjustment succeeds with ERROR_NOT_ALL_ASSIGNED.
        changed_ = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES,
                                    token_.put()) &&
                   LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid) &&
                   AdjustTokenPrivileges(token_.get(), FALSE, &wanted, sizeof(previous_),
                                         &previous_, &size) &&
                   GetLastError() == ERROR_SUCCESS;
    }
    ~ScopedPrivilege() {
        if (changed_ && previous_.PrivilegeCount)
            AdjustTokenPrivileges(token_.get(), FALSE, &previous_, 0, nullptr, nullptr);
    }
    ScopedPrivilege(const ScopedPrivilege&) = delete;
    ScopedPrivilege& operator=(const ScopedPrivilege&) = delete;

  private:
    UniqueAny<HandleTraits> token_;
    TOKEN_PRIVILEGES previous_ = {};
    bool changed_ = false;
};
