/*
 * Swaps four imported OLE string functions for wrappers that keep a map of live BSTRs, so that a
 * wrong free or a leak fails the test. The allocating wrappers call the real function and enter
 * its result; the freeing ones take a string out first and pass it on only if it was held. Being
 * plain functions, the wrappers reach the current ledger through one global pointer, which the
 * constructor sets and the destructor clears. A test event listener can give each test a ledger of
 * its own.
 */
#include "tests/support/BstrLedger.h"

#include "tests/support/ExclusiveLock.h"
#include "tests/support/ImportSlot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

KIT_IMPORT_SLOT(SysAllocString);
KIT_IMPORT_SLOT(SysAllocStringLen);
KIT_IMPORT_SLOT(SysFreeString);
KIT_IMPORT_SLOT(VariantClear);

namespace {
BSTR WINAPI LedgerSysAllocString(const OLECHAR* text);
BSTR WINAPI LedgerSysAllocStringLen(const OLECHAR* text, UINT length);
void WINAPI LedgerSysFreeString(BSTR text);
HRESULT WINAPI LedgerVariantClear(VARIANTARG* variant);
} // namespace

struct BstrLedger::State {
    struct Entry {
        unsigned long order;
        const wchar_t* madeBy;
    };

    mutable SRWLOCK lock = SRWLOCK_INIT;
    std::map<BSTR, Entry> held;
    unsigned long made = 0;

    ImportSwap<decltype(&::SysAllocString)> allocSwap{KIT_SLOT(SysAllocString),
                                                      LedgerSysAllocString};
    ImportSwap<decltype(&::SysAllocStringLen)> allocLenSwap{KIT_SLOT(SysAllocStringLen),
                                                            LedgerSysAllocStringLen};
    ImportSwap<decltype(&::SysFreeString)> freeSwap{KIT_SLOT(SysFreeString), LedgerSysFreeString};
    ImportSwap<decltype(&::VariantClear)> clearSwap{KIT_SLOT(VariantClear), LedgerVariantClear};
};

namespace {
using State = BstrLedger::State;

State* g_ledger = nullptr;

BSTR Enter(BSTR made, const wchar_t* madeBy) {
    // A null result, from a null source or a failed allocation, is not entered, so it never counts
    // as a leak.
    if (made) {
        ExclusiveLock locked(g_ledger->lock);
        g_ledger->held[made] = {++g_ledger->made, madeBy};
    }
    return made;
}

// Takes text out of the ledger; false, with the test failed, when it was not in it.
bool TakeOut(BSTR text, const char* by) {
    {
        // The entry goes before the real free: once freed, the address may be handed to another
        // thread's allocation, whose entry would then be erased instead.
        ExclusiveLock locked(g_ledger->lock);
        if (g_ledger->held.erase(text) == 1)
            return true;
    }
    ADD_FAILURE() << "BSTR ledger: " << by
                  << " of a string it does not hold (freed before, or never made by "
                     "SysAllocString): "
                  << static_cast<const void*>(text);
    return false;
}

BSTR WINAPI LedgerSysAllocString(const OLECHAR* text) {
    return Enter(g_ledger->allocSwap.original()(text), L"SysAllocString");
}

BSTR WINAPI LedgerSysAllocStringLen(const OLECHAR* text, UINT length) {
    return Enter(g_ledger->allocLenSwap.original()(text, length), L"SysAllocStringLen");
}

void WINAPI LedgerSysFreeString(BSTR text) {
    // Freeing null is allowed and does nothing.
    if (text && TakeOut(text, "SysFreeString"))
        g_ledger->freeSwap.original()(text);
}

HRESULT WINAPI LedgerVariantClear(VARIANTARG* variant) {
    // The runtime frees a VARIANT's string inside oleaut32, past our slots.
    if (variant && V_VT(variant) == VT_BSTR && V_BSTR(variant) &&
        !TakeOut(V_BSTR(variant), "VariantClear")) {
        // Marked empty without freeing, so the caller sees a cleared VARIANT.
        V_VT(variant) = VT_EMPTY;
        return S_OK;
    }
    return g_ledger->clearSwap.original()(variant);
}

// Starts a ledger as each test starts and checks it as the test ends, before
// the result is printed.
class LedgerPerTest : public testing::EmptyTestEventListener {
  public:
    void OnTestStart(const testing::TestInfo&) override {
        ledger_ = std::make_unique<BstrLedger>();
    }
    void OnTestEnd(const testing::TestInfo&) override {
        // Read before the reset: without a ledger Outstanding returns an empty list, and a leak
        // would go unseen.
        const std::vector<std::wstring> left = BstrLedger::Outstanding();
        ledger_.reset();
        if (!left.empty())
            ADD_FAILURE() << "BSTRs left unfreed at the end of the test: "
                          << testing::PrintToString(left);
    }

  private:
    std::unique_ptr<BstrLedger> ledger_;
};
} // namespace

BstrLedger::BstrLedger() : state_(nullptr) {
    if (g_ledger) {
        ADD_FAILURE() << "a second BstrLedger while one exists";
        return;
    }
    state_ = new State;
    g_ledger = state_;
}

BstrLedger::~BstrLedger() {
    // A refused second ledger has no state and must leave the first one's in place.
    if (!state_)
        return;
    g_ledger = nullptr;
    delete state_;
}

std::vector<std::wstring> BstrLedger::Outstanding() {
    if (!g_ledger)
        return {};
    std::vector<std::pair<unsigned long, std::wstring>> entries;
    {
        // The lock also keeps a string from being freed through the wrappers while its text is
        // read.
        ExclusiveLock locked(g_ledger->lock);
        for (const auto& [text, entry] : g_ledger->held)
            entries.emplace_back(entry.order, L"\"" + std::wstring(text, SysStringLen(text)) +
                                                  L"\" from " + entry.madeBy);
    }
    // The map runs by address; sorting by entry number restores the order of making, so with the
    // second of three strings freed, 1 comes before 3.
    std::sort(entries.begin(), entries.end());
    std::vector<std::wstring> outstanding;
    for (auto& entry : entries)
        outstanding.push_back(std::move(entry.second));
    return outstanding;
}

bool BstrLedger::Active() {
    return g_ledger != nullptr;
}

bool BstrLedger::Holds(BSTR text) {
    if (!g_ledger || !text)
        return false;
    ExclusiveLock locked(g_ledger->lock);
    return g_ledger->held.count(text) == 1;
}

void KeepBstrLedgerForEveryTest() {
    // Listeners get end events in reverse order, so the appended one runs before the printer; the
    // list owns it.
    testing::UnitTest::GetInstance()->listeners().Append(new LedgerPerTest);
}
