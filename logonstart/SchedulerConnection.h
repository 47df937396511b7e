// The scheduler connection every worker opens on its own thread: COM in the
// multithreaded apartment, process security, the task service and the root
// task folder. Going out of scope is the closing step: the objects still held
// are released and COM is uninitialised when opening asked for it. Declare it
// before any other scheduler object of the worker, so those go first.
#pragma once

#include "common/Scoped.h"

#include <windows.h>
#include <taskschd.h>

// The text of the failed service creation, which registration repeats when
// it cannot make a new task. Takes the operation's name and the HRESULT.
extern const wchar_t kCreateServiceFailed[];

class SchedulerConnection {
  public:
    SchedulerConnection() = default;
    ~SchedulerConnection();
    SchedulerConnection(const SchedulerConnection&) = delete;
    SchedulerConnection& operator=(const SchedulerConnection&) = delete;

    // Opens the connection for the named operation ("EnableLogonStartup", ...).
    // A failing step hands its message to the trace hook and its HRESULT is
    // returned; the worker then just returns.
    HRESULT Open(const wchar_t* operation);

    ITaskService* service() const { return service_.get(); }
    ITaskFolder* folder() const { return folder_.get(); }
    // For workers that need only the folder once it is open.
    void ReleaseService() { service_.reset(); }

  private:
    bool uninitialize_ = false;
    ComPtr<ITaskService> service_;
    ComPtr<ITaskFolder> folder_;
};
