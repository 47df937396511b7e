// Wine's real Task Scheduler as a test reaches it, to lay out and inspect
// tasks. The given task names are kept absent before and after the test, so
// that a failed run leaves nothing behind for the next one.
#pragma once

#include "common/Scoped.h"

#include <taskschd.h>

#include <string>
#include <vector>

class WineTaskFolder {
  public:
    explicit WineTaskFolder(std::vector<std::wstring> keptAbsent);
    ~WineTaskFolder();
    WineTaskFolder(const WineTaskFolder&) = delete;
    WineTaskFolder& operator=(const WineTaskFolder&) = delete;

    // Saves a task that starts notepad every day.
    void CreateDailyTask(const wchar_t* name);
    bool HasTask(const wchar_t* name);
    // The program the task's first action starts; empty when the task or its
    // action is missing (Wine keeps no actions of a saved task).
    std::wstring ActionPath(const wchar_t* name);
    // Whether the scheduler makes logon triggers (Wine's answers E_NOTIMPL,
    // so a logon task cannot be registered there).
    bool MakesLogonTriggers();
    // The connected service and its root folder, for what the methods above
    // do not do; null when the connection failed.
    ITaskService* service() const { return service_.get(); }
    ITaskFolder* root() const { return folder_.get(); }

  private:
    void Delete(const std::wstring& name);

    std::vector<std::wstring> keptAbsent_;
    ComPtr<ITaskService> service_;
    ComPtr<ITaskFolder> folder_;
    ComPtr<ITaskDefinition> definition_;
};
