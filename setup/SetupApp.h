#pragma once

#include "appframe/WinApp.h"

// Setup's application: its start-up replaces an earlier version of the
// product and opens the new installation package.
class CMSIstarterApp : public CWinApp {
  public:
    BOOL InitInstance() override;
};

// Identifier of the registered message that asks running tray programs to
// close; 0 when the registration failed.
UINT CloseMessage();
