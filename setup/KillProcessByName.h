#pragma once

// Terminates, with exit code 0, the first running process (in the order the
// system lists process identifiers, at most 1024 of them) whose image name
// stands as a whole name in `list`, letter case A to Z ignored. A process
// that cannot be terminated is passed over and the search goes on. Progress
// goes to the trace.
void KillProcessByName(const wchar_t* list);
