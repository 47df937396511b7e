#pragma once

// True on an NT system of major version 6 or later. A failed version query
// counts as an older system.
bool IsVistaOrLater();
