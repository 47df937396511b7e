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

  private:
    void Delete(const std::wstring& name);

    std::vector<std::wstring> keptAbsent_;
    ComPtr<ITaskFolder> folder_;
    ComPtr<ITaskDefinition> definition_;
};
