#pragma once

// 1 when the first name in the LowerFilters list of the USB device setup
// class contains "Ampvio" (letter case counts), else 0, also when the value
// cannot be read.
int IsClassFilterRegistered();

// 1 when an uninstallation of the charging filter driver waits for a restart:
// the filter is no longer registered for the USB class, yet a present device
// of the driver's interface class still answers its control request. Else 0.
int IsRestartPending();
