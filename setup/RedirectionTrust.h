#pragma once

// Makes the system refuse to follow, for this process, junctions that were
// created by users other than administrators (the redirection trust
// mitigation), where Windows offers it; elsewhere nothing happens.
void EnforceRedirectionTrust();
