// A machine on which an uninstallation of the charging filter driver waits
// for a restart, laid out for good in the prefix the test or sweep runs in (a
// machine of its own): the driver stand-in (tests/harness/AmpvioStandIn.c)
// installed as the demand-start kernel-driver service "Ampvio", its device
// instance ROOT\AMPVIO\0000 and its device interface registered as setupapi
// lists present interfaces, and the USB class's LowerFilters list as given
// (without "Ampvio", the uninstallation took it out, for a pending restart).
#pragma once

#include <string>
#include <vector>

// The stand-in's file, of the machine's size, is copied into the system's
// drivers folder.
void LayOutRestartPendingMachine(const std::vector<std::wstring>& lowerFilters);

// Starts the driver service; true when it runs (already running included).
// A new Wine server starts no demand-start service: each run starts it again.
bool StartChargingDriver();
