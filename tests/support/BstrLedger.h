// A ledger of the BSTRs the program makes and frees. While a BstrLedger
// exists, SysAllocString, SysAllocStringLen, SysFreeString and VariantClear
// of this program go through it: every string made is entered, and every
// string freed, directly or as the content of a VT_BSTR VARIANT, must be one
// it holds. Freeing a string it does not hold (freed twice, a copy of a
// cleared VARIANT, a plain wide string) fails the running test at once and is
// not passed on. Strings left at the end are what leaked.
//
// One ledger at a time; calls may come from any thread.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

class BstrLedger {
  public:
    BstrLedger();
    ~BstrLedger();
    BstrLedger(const BstrLedger&) = delete;
    BstrLedger& operator=(const BstrLedger&) = delete;

    // The strings made and not yet freed under the current ledger, oldest
    // first, each as its text in quotes and the call that made it.
    static std::vector<std::wstring> Outstanding();

    // Whether a ledger exists now.
    static bool Active();
    // Whether text is a string the current ledger holds.
    static bool Holds(BSTR text);

    struct State;

  private:
    State* state_;
};

// Keeps a ledger from the start of every test of this program to its end; a
// test that leaves strings unfreed fails, naming them. Call once, before the
// tests run (a static initialiser of the test program will do).
void KeepBstrLedgerForEveryTest();
