// Closes the dialog boxes (message boxes included) that this process, or
// every process of the desktop, shows while the object lives, from a thread
// of its own, and notes their captions and texts. For calls that show a box
// the test cannot avoid, and for whole programs whose box must be answered.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ClosedDialog {
    std::wstring caption;
    std::wstring text;
};

class DialogCloser {
  public:
    enum class Scope { ThisProcess, AnyProcess };

    explicit DialogCloser(Scope scope = Scope::ThisProcess);
    ~DialogCloser();
    DialogCloser(const DialogCloser&) = delete;
    DialogCloser& operator=(const DialogCloser&) = delete;

    std::vector<ClosedDialog> closed() const;

  private:
    void Watch();

    const Scope scope_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<ClosedDialog> closed_;
    std::thread watcher_;
};
