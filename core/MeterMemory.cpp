/*
 * Keeps one record per meter in a vector that is searched linearly by key, and applies the
 * settings-exchange rules to those records. noteRead and noteSent reach the record through at(),
 * so calling them adds the meter when it is absent. noteRestart and noteRamIsStored use find()
 * instead, and leave an unknown meter unremembered. Every comparison of settings goes through
 * sameSettings.
 */
#include "core/MeterMemory.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

TMeterRecord* TMeterMemory::find(const TMeterKey& key)
{
    for (TEntry& e : entries_)
        if (e.key == key)
            return &e.record;
    return nullptr;
}

const TMeterRecord* TMeterMemory::find(const TMeterKey& key) const
{
    for (const TEntry& e : entries_)
        if (e.key == key)
            return &e.record;
    return nullptr;
}

TMeterRecord& TMeterMemory::at(const TMeterKey& key)
{
    if (TMeterRecord* found = find(key))
        return *found;
    // push_back may reallocate, so a pointer or reference from an earlier find() or at() can
    // dangle after this.
    entries_.push_back(TEntry{key, TMeterRecord{}});
    return entries_.back().record;
}

void TMeterMemory::forget(const TMeterKey& key)
{
    // Removes every entry with this key. An absent key leaves the table unchanged.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const TEntry& e) { return e.key == key; }),
                   entries_.end());
}

std::vector<TMeterKey> TMeterMemory::keys() const
{
    std::vector<TMeterKey> keys;
    for (const TEntry& e : entries_)
        keys.push_back(e.key);
    return keys;
}

void TMeterMemory::clear()
{
    entries_.clear();
}

bool TMeterMemory::sameSettings(const SUserConfig& a, const SUserConfig& b)
{
    // Compares only the bytes before wChecksum (134 of 136), so two records that differ only in
    // their checksum count as the same.
    return std::memcmp(&a, &b, offsetof(SUserConfig, wChecksum)) == 0;
}

bool TMeterMemory::noteRead(const TMeterKey& key, const SUserConfig& settings, const SAdjustment& table)
{
    TMeterRecord& record = at(key);
    // Example: after a failed send, ram holds the old settings A and ramPerhaps the new settings
    // B. A read of A or of B keeps the record, while a read of C drops it.
    const bool agrees = (record.ram.known && sameSettings(record.ram.settings, settings)) ||
                        (record.ramPerhaps.known && sameSettings(record.ramPerhaps.settings, settings));
    if (!agrees)
        record = TMeterRecord{};
    record.ram = TSettingsCopy{true, settings, table};
    record.ramPerhaps = TSettingsCopy{};
    if (!record.ramUnstored)
        record.stored = record.ram;
    return record.ramUnstored;
}

void TMeterMemory::noteSent(const TMeterKey& key, const SUserConfig& settings, const SAdjustment& table,
                            bool stored, bool ok)
{
    TMeterRecord& record = at(key);
    const TSettingsCopy sent{true, settings, table};
    if (ok) {
        record.ram = sent;
        record.ramPerhaps = TSettingsCopy{};
        if (stored) {
            record.stored = sent;
            record.ramUnstored = false;
        } else {
            record.ramUnstored = true;
        }
        return;
    }
    // The meter may or may not have taken it: RAM holds one of the two.
    record.ramPerhaps = sent;
    record.ramUnstored = true;
    if (stored)
        record.stored = TSettingsCopy{};
}

void TMeterMemory::noteRestart(const TMeterKey& key)
{
    TMeterRecord* record = find(key);
    if (record == nullptr)
        return;
    record->ramUnstored = false;
    record->ramPerhaps = TSettingsCopy{};
    // RAM holds what is stored; when that is not known, nothing is.
    record->ram = record->stored;
    record->afterOutputTest = TGiveBack{};
}

bool TMeterMemory::noteRamIsStored(const TMeterKey& key)
{
    TMeterRecord* record = find(key);
    // A failed send leaves RAM in doubt: nothing is known to match then.
    if (record == nullptr || !record->ram.known || !record->stored.known || record->ramPerhaps.known ||
        !sameSettings(record->ram.settings, record->stored.settings))
        return false;
    // ram and stored are left as they are; only the flag changes.
    record->ramUnstored = false;
    return true;
}

const TSettingsCopy* TMeterMemory::storedCopy(const TMeterKey& key) const
{
    const TMeterRecord* record = find(key);
    return record != nullptr && record->stored.known ? &record->stored : nullptr;
}

bool TMeterMemory::ramUnstored(const TMeterKey& key) const
{
    const TMeterRecord* record = find(key);
    return record != nullptr && record->ramUnstored;
}
