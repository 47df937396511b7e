// A task definition as the bench's recording Task Scheduler keeps it: in the
// scheduler's own folder (%SystemRoot%\System32\Tasks\NAME, the real System32
// also for a 32-bit program), as XML of the scheduler's schema, so that
// whoever inspects the machine (MachineState, the sweep's snapshots) sees
// what a program registered: its triggers, principal, settings and actions.
#pragma once

#include <windows.h>
#include <taskschd.h>

#include <memory>
#include <string>
#include <vector>

struct TaskTriggerRecord {
    TASK_TRIGGER_TYPE2 type = TASK_TRIGGER_LOGON;
    bool enabled = true;
    std::wstring id;
};

struct TaskExecRecord {
    std::wstring id;
    std::wstring path;
    std::wstring arguments;
    std::wstring workingDirectory;
};

// What a definition holds, with the scheduler's defaults for a new one.
struct TaskDefinitionRecord {
    std::wstring author;
    std::wstring description;
    std::vector<std::shared_ptr<TaskTriggerRecord>> triggers;
    std::wstring principalId;
    std::wstring userId;
    std::wstring groupId;
    TASK_LOGON_TYPE logonType = TASK_LOGON_INTERACTIVE_TOKEN;
    TASK_RUNLEVEL_TYPE runLevel = TASK_RUNLEVEL_LUA;
    bool allowHardTerminate = true;
    bool disallowStartIfOnBatteries = true;
    bool stopIfGoingOnBatteries = true;
    std::wstring executionTimeLimit = L"PT72H";
    TASK_INSTANCES_POLICY multipleInstances = TASK_INSTANCES_IGNORE_NEW;
    bool stopOnIdleEnd = true;
    bool enabled = true;
    std::vector<std::shared_ptr<TaskExecRecord>> actions;
};

// The trigger types the recording scheduler makes, and their elements.
const wchar_t* TriggerElement(TASK_TRIGGER_TYPE2 type);

std::wstring TaskDefinitionXml(const TaskDefinitionRecord& definition);
// Reads what TaskDefinitionXml wrote; false for a text it did not write.
bool ParseTaskDefinitionXml(const std::wstring& xml, TaskDefinitionRecord& definition);

// The file of the task of that name in the scheduler's folder.
std::wstring TaskDefinitionPath(const std::wstring& name);
bool ReadTaskDefinitionFile(const std::wstring& name, std::wstring& xml);
bool WriteTaskDefinitionFile(const std::wstring& name, const std::wstring& xml);
