/*
 * Records the successive texts of one registry value from a thread that waits for key changes and
 * reads the value after each. The constructor arms the notification, takes the first reading and
 * starts the thread last; the destructor signals the stop event and joins it. Both the thread and
 * callers of States add readings, so a mutex guards the list.
 */
#include "tests/support/RegistryValueHistory.h"

#include <gtest/gtest.h>

const wchar_t kValueAbsent[] = L"(absent)";

RegistryValueHistory::RegistryValueHistory(const wchar_t* keyPath, const wchar_t* name)
    : name_(name), changed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_NOTIFY,
                        nullptr, key_.put(), nullptr) != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot open the key to watch";
        return;
    }
    // Armed before the first reading, so that no change slips between them.
    RegNotifyChangeKeyValue(key_.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed_.get(), TRUE);
    Note();
    watcher_ = std::thread([this] { Watch(); });
}

RegistryValueHistory::~RegistryValueHistory() {
    SetEvent(stop_.get());
    if (watcher_.joinable())
        watcher_.join();
}

std::vector<std::wstring> RegistryValueHistory::States() {
    Note();
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
}

void RegistryValueHistory::Note() {
    wchar_t data[1024] = {};
    DWORD bytes = sizeof(data) - sizeof(wchar_t);
    const std::wstring state = RegGetValueW(key_.get(), nullptr, name_.c_str(), RRF_RT_REG_SZ,
                                            nullptr, data, &bytes) == ERROR_SUCCESS
                                   ? data
                                   : kValueAbsent;
    std::lock_guard<std::mutex> lock(mutex_);
    // The notification covers every value of the key, so a reading may repeat the last state: "a",
    // "a", "b" leaves two entries.
    if (states_.empty() || states_.back() != state)
        states_.push_back(state);
}

void RegistryValueHistory::Watch() {
    HANDLE events[] = {changed_.get(), stop_.get()};
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
        // A notification fires once. Arming it again before the reading lets a change during Note
        // signal the event anew.
        RegNotifyChangeKeyValue(key_.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed_.get(),
                                TRUE);
        Note();
    }
}
