#include "tests/support/DialogCloser.h"

namespace {

const wchar_t kDialogClass[] = L"#32770";
// The static control that holds a message box's text.
constexpr int kMessageTextId = 0xFFFF;

struct Search {
    DWORD process; // 0: any
    std::vector<HWND> dialogs;
};

BOOL CALLBACK CollectDialog(HWND window, LPARAM context) {
    Search& search = *reinterpret_cast<Search*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[32] = {};
    GetClassNameW(window, className, 32);
    if ((search.process == 0 || owner == search.process) &&
        lstrcmpW(className, kDialogClass) == 0 && IsWindowVisible(window))
        search.dialogs.push_back(window);
    return TRUE;
}

} // namespace

DialogCloser::DialogCloser(Scope scope) : scope_(scope) {
    // The desktop first, before any program shows a box: Wine starts its
    // desktop program for the first window of a prefix, as a child of the
    // process that asks first. Asked here, before the watcher runs, it is
    // never a child of the program under test (whose started processes a
    // test may count); left to the watcher's first search, which a loaded
    // machine delays, it may be.
    GetDesktopWindow();
    watcher_ = std::thread([this] { Watch(); });
}

DialogCloser::~DialogCloser() {
    stop_ = true;
    watcher_.join();
}

std::vector<ClosedDialog> DialogCloser::closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

void DialogCloser::Watch() {
    std::vector<HWND> seen;
    while (!stop_) {
        Search search{scope_ == Scope::AnyProcess ? 0 : GetCurrentProcessId(), {}};
        EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&search));
        for (HWND dialog : search.dialogs) {
            ClosedDialog noted;
            wchar_t text[1024] = {};
            GetWindowTextW(dialog, text, 1024);
            noted.caption = text;
            text[0] = L'\0';
            GetDlgItemTextW(dialog, kMessageTextId, text, 1024);
            noted.text = text;
            bool known = false;
            for (HWND old : seen)
                known |= old == dialog;
            // A box still up next round is clicked again but noted once.
            if (!known) {
                seen.push_back(dialog);
                std::lock_guard<std::mutex> lock(mutex_);
                closed_.push_back(noted);
            }
            // Posted, not sent: the watcher must not wait for the box's own thread.
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
        Sleep(50);
    }
}
