#pragma once

// Opens `file` through the shell with its window hidden, in `directory`, with
// `parameters`, and waits for the started process to end for at most about a
// minute, dispatching the calling thread's queued messages between waits. A
// process still running when the time is up is terminated with exit code 0.
// Returns 0 when the time ran out, else 1 (also when nothing was started).
int RunHiddenAndWait(const wchar_t* directory, const wchar_t* file, const wchar_t* parameters);
