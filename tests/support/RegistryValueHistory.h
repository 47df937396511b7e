// The states a string value under HKEY_LOCAL_MACHINE goes through while the
// object lives, as other programs change it: its data, or kValueAbsent. The
// key is watched from a thread of its own; it is created when missing, as
// Windows has the keys a test watches in both registry views.
#pragma once

#include "common/Scoped.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern const wchar_t kValueAbsent[];

class RegistryValueHistory {
  public:
    RegistryValueHistory(const wchar_t* keyPath, const wchar_t* name);
    ~RegistryValueHistory();
    RegistryValueHistory(const RegistryValueHistory&) = delete;
    RegistryValueHistory& operator=(const RegistryValueHistory&) = delete;

    // The states so far, the present one last, each change once: the state
    // at construction, then one entry per change seen.
    std::vector<std::wstring> States();

  private:
    void Note();
    void Watch();

    std::wstring name_;
    ScopedRegKey key_;
    ScopedHandle changed_;
    ScopedHandle stop_;
    std::mutex mutex_;
    std::vector<std::wstring> states_;
    std::thread watcher_;
};
