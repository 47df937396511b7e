// The logon-startup module: registers, removes and queries a scheduled task
// that starts a program when a user logs on. One request at a time; each runs
// on a worker thread of the module while the caller waits for it.
#pragma once

// Registers taskName in the root task folder (replacing a task of that name)
// to start executablePath at logon. taskAuthor and taskDescription may be
// null. Returns 0 on success, the failing HRESULT, or -1 when refused.
int EnableLogonStartup(const wchar_t* taskName, const wchar_t* taskAuthor,
                       const wchar_t* taskDescription, const wchar_t* executablePath,
                       int allowParallel);

// Deletes taskName from the root task folder. Returns 0 once connected to the
// scheduler (also when there was no such task), the failing HRESULT of the
// connection, or -1 when refused.
int DisableLogonStartup(const wchar_t* taskName);

// 1 when taskName exists, is enabled and its first trigger is an enabled
// logon trigger; 0 otherwise, on every failure and when refused.
int IsLogonStartupEnabled(const wchar_t* taskName);
