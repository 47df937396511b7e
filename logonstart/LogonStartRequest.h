// The request the module is carrying out. The front writes it before it
// starts a worker and the worker only reads it; the strings are the caller's,
// who waits in the front until the worker has ended.
#pragma once

struct LogonStartRequest {
    const wchar_t* taskName;
    // Author, description, path and parallel flag are written by
    // EnableLogonStartup only; the other workers do not read them.
    const wchar_t* taskAuthor;      // may be null
    const wchar_t* taskDescription; // may be null
    const wchar_t* executablePath;
    int allowParallel;
};

extern LogonStartRequest g_logonStartRequest;
