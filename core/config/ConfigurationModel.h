// What the two configuration models hold and do alike, over their own
// record: the record itself (4-byte aligned, so that the accessor's float
// and word pointers into it are aligned too), the log table, the date of the
// last binary settings file loaded, the tension an older file carried, the
// checksum, the check through the current link, and the binary and
// hexadecimal forms. TKiv3_3Configuration and TLegacyConfiguration add what
// differs.
//
// Main thread only.
#pragma once

#include "core/Checksum.h"
#include "core/CubicSpline.h"
#include "core/DqtUtils.h"
#include "core/IniFile.h"
#include "core/MeterLink.h"
#include "core/config/BinarySettingsFile.h"
#include "core/config/ModelSupport.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

template <class Record>
class TConfigurationModel {
public:
    static constexpr std::size_t RecordSize = sizeof(Record);

    TConfigurationModel(const TConfigurationModel&) = delete;
    TConfigurationModel& operator=(const TConfigurationModel&) = delete;

    // All bytes of SysConfig := 0; the other fields stay.
    void Clear() { std::memset(static_cast<void*>(&SysConfig), 0, RecordSize); }
    // SysConfig and BinaryConfigDate of oSrc.
    void Assign(const TConfigurationModel& oSrc)
    {
        std::memcpy(static_cast<void*>(&SysConfig), &oSrc.SysConfig, RecordSize);
        BinaryConfigDate = oSrc.BinaryConfigDate;
    }

    // wChecksum := the wrap-around sum of the words before it.
    void UpdateChecksum() { SysConfig.wChecksum = RecordChecksum(SysConfig); }
    // UpdateChecksum; False without a valid link, else the link's
    // CheckConfiguration (which raises where the link has none).
    bool Check()
    {
        UpdateChecksum();
        if (!TMeterLink::valid())
            return false;
        return TMeterLink::link->CheckConfiguration();
    }
    void SetGain(std::uint8_t byNewGain) { SysConfig.PreProcess.byGain = byNewGain; }
    // Entry iIndex of the log table, the index held to 0..199.
    float GetLogTable(int iIndex) const { return fLogIndices[static_cast<std::size_t>(std::clamp(iIndex, 0, 199))]; }
    float LogTable(int iIndex) const { return GetLogTable(iIndex); }

    // Writes the binary settings file (its extension made ".BSF"); False
    // when the file cannot be read or written.
    bool SaveBinary(const std::string& sFileName)
    {
        return WriteBinarySettingsFile(sFileName, &SysConfig, RecordSize, Clock());
    }
    // Writes the binary settings sections of the record as held (its
    // checksum is not refreshed) into an ini; True.
    bool SaveBinaryToIni(TMemIniFile& fIniFile)
    {
        WriteBinarySettings(fIniFile, &SysConfig, RecordSize, Clock());
        return true;
    }
    // The record length as four upper-case hexadecimal digits, a colon and
    // two digits per byte; the checksum is not refreshed first.
    std::string SaveToHex() const { return RecordToHex(&SysConfig, RecordSize); }
    // Reads that form (see RecordFromHex): False, record unchanged, for
    // another count or a text too short; EConvertError for a bad digit,
    // record unchanged. No notification.
    bool LoadFromHex(const std::string& sHexData) { return RecordFromHex(sHexData, &SysConfig, RecordSize); }

    Record* pSysConfig() { return &SysConfig; }
    float SamplingRateMHz() const { return SamplingRateToMHz(static_cast<std::uint8_t>(SysConfig.Capture.Sampling)); }

    alignas(4) Record SysConfig{};
    // Element i is 10^((i - 192) / 48).
    std::array<float, 200> fLogIndices = LogIndices();
    // The Stamp of the last binary settings file loaded; 0 until then.
    TDateTime BinaryConfigDate = 0;
    // The spline tension an older-layout file carried; 0 until one is read.
    float fLoadedTension = 0;
    // "Now" of the stamps and file names this model writes.
    TClock Clock = Now;

protected:
    TConfigurationModel() = default;
    explicit TConfigurationModel(const Record& Config)
    {
        std::memcpy(static_cast<void*>(&SysConfig), &Config, RecordSize);
    }
    ~TConfigurationModel() = default;

    // Replaces the record by `bytes` (RecordSize of them).
    void take(const std::uint8_t* bytes) { std::memcpy(static_cast<void*>(&SysConfig), bytes, RecordSize); }
};
