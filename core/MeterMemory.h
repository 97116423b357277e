// What this program remembers of each meter it has met during the run: a
// small table with one record per meter, a meter being the pair of the
// interface cable's serial and the meter's own serial (the one its board
// information reports; empty when it reports none). One cable may reach
// different meters in turn, and one meter may come back on another cable:
// either way it is another key, and nothing remembered of one meter is
// ever used for another.
//
// A meter answers a read with its RAM only, so a read cannot tell whether
// RAM holds settings that were sent but never stored; the record does. It
// is trusted only while what the meter reports agrees with it: every read
// is compared with what this program last put into (or read from) that
// meter's RAM, and a record that disagrees is dropped, since something
// other than this program changed the meter (or another meter answers
// with the same serials).
//
//     TMeterMemory memory;
//     const TMeterKey key{"FTLUM001", "MFTLUM001"};
//     memory.noteSent(key, settings, table, /*stored*/ false, /*ok*/ true);
//     ...   // the cable is pulled and plugged in again
//     const bool unstored = memory.noteRead(key, readBack, readTable);
//     if (const TSettingsCopy* nv = memory.storedCopy(key)) ...
//
// Other things worth remembering per meter (the settings to give back
// after an output test) belong in TMeterRecord, reached through find()
// and at(); noteRead() drops the whole record when the meter disagrees, so
// nothing kept there outlives a meter that changed behind the program's
// back.
//
// Threads: main thread only (the settings exchange runs there).
#pragma once

#include "core/MeterKey.h"
#include "core/MeterRecords.h"

#include <cstddef>
#include <string>
#include <vector>

// A user settings record and the pulse-input table that goes with it.
struct TSettingsCopy {
    bool known = false;
    SUserConfig settings{};
    SAdjustment table{};
};

// The settings an output test changes the meter's RAM over (its analogue
// mode): the record from before the test, held while the test runs and
// given back when it ends. A test that ends while its meter is away leaves
// them due: the meter's next read that agrees with its record gives them
// back.
struct TGiveBack {
    bool held = false;
    bool due = false;
    SUserConfig settings{};
    // The meter stores whatever it is sent: the test's analogue mode is in
    // its permanent memory, and no restart takes it away.
    bool storesOnSend = false;
    // A pull of that meter while the test ran has been told (such a meter
    // holds nothing unstored, so the settings state does not tell it).
    bool cutTold = false;
};

struct TMeterRecord {
    // What this program last put into the meter's RAM or read from it.
    TSettingsCopy ram;
    // What a send or store that failed may have put there instead.
    TSettingsCopy ramPerhaps;
    // RAM holds (or may hold) settings sent since the last store or
    // restart.
    bool ramUnstored = false;
    // What the meter's non-volatile memory holds: read while RAM held
    // nothing unstored, or stored by this program.
    TSettingsCopy stored;
    // What an output test of this meter gives back when it ends.
    TGiveBack afterOutputTest;
};

class TMeterMemory {
public:
    constexpr TMeterMemory() = default;

    // The meter's record, null when nothing is remembered of it.
    TMeterRecord* find(const TMeterKey& key);
    const TMeterRecord* find(const TMeterKey& key) const;
    // The meter's record, made empty when there was none.
    TMeterRecord& at(const TMeterKey& key);
    void forget(const TMeterKey& key);
    void clear();
    std::size_t size() const { return entries_.size(); }
    // Every meter remembered, in the order met.
    std::vector<TMeterKey> keys() const;

    // --- The settings exchange's rules ---------------------------------------

    // The meter answered a read with `settings` (and `table`). The record
    // stands when the settings are those this program last put into its
    // RAM (or those a failed send may have put there); otherwise it is
    // dropped. The settings record decides: it holds every edit and the
    // PIN, and the table rides along with it.
    // Answers whether RAM holds settings not stored; when it does not, the
    // read is also the non-volatile copy.
    bool noteRead(const TMeterKey& key, const SUserConfig& settings, const SAdjustment& table);
    // A send (`stored` false) or store (`stored` true) of `settings`;
    // `ok` whether the meter took it. A failed one leaves RAM in doubt
    // between the old and the new settings and, for a store, forgets the
    // non-volatile copy.
    void noteSent(const TMeterKey& key, const SUserConfig& settings, const SAdjustment& table, bool stored, bool ok);
    // The meter restarted: RAM holds the non-volatile settings again (and
    // nothing of an output test is left in it to give back).
    void noteRestart(const TMeterKey& key);
    // What this program last put into RAM is what the meter has stored (an
    // operation gave back what it changed): RAM holds nothing unstored.
    // False, nothing changed, when the two differ or either is not known.
    bool noteRamIsStored(const TMeterKey& key);
    // The copy of the meter's non-volatile settings, null when not known.
    const TSettingsCopy* storedCopy(const TMeterKey& key) const;
    bool ramUnstored(const TMeterKey& key) const;

    // The two records hold the same settings (the checksum aside: the
    // meter sets its own).
    static bool sameSettings(const SUserConfig& a, const SUserConfig& b);

private:
    struct TEntry {
        TMeterKey key;
        TMeterRecord record;
    };
    std::vector<TEntry> entries_;
};
