// Linked into a test program, makes every one of its tests end with the
// strings it made freed.
#include "tests/support/BstrLedger.h"

namespace {
[[maybe_unused]] const bool kLedgerKept = (KeepBstrLedgerForEveryTest(), true);
}
