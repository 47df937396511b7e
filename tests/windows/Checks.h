// The checks of WindowsChecks, each a whole run of the shipped programs on a
// sample machine that it sets up with Windows' own means and takes down again.
// A check reports through GoogleTest's assertions; one that cannot be shown
// on this machine skips itself with the reason.
#pragma once

// Setup and the package engine (UpgradeChecks.cpp).
void CheckFreshMachine();
void CheckEngineInstalledVersion();
void CheckBadPackageKeepsVersion();
void CheckScriptInstalledVersion();
void CheckScriptInstalledWithHeldFile();
void CheckScriptInstalledWithJunction();
void CheckScriptInstalledThroughDriveLetter();
void CheckScriptInstalledWithClosedAccess();
void CheckAnotherInstallationRunning();
void CheckSetupFromShare();
void CheckSetupNeedsElevation();

// TraceRun /wait over Setup (TraceRunCheck.cpp).
void CheckTraceRunWait();

// Launcher and Setup on the Task Scheduler (SchedulerChecks.cpp).
void CheckLauncherRegistersLogonTask();
void CheckLauncherRemovesOldTask();
void CheckSetupAsSystem();

// The charging driver's pending restart (RestartPendingCheck.cpp).
void CheckRestartPending();
