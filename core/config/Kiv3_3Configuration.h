// TKiv3_3Configuration: the measurement configuration of a meter of the
// current generation, in the form the Kiv3_3 library takes and returns
// (SKiv3_3Configuration). It keeps the record's checksum, makes the record
// safe before it goes to the meter, sends or stores it through the current
// link, and turns it into and out of the binary settings file and the
// hexadecimal form.
//
// The Lumetto Kiv3_3 link owns one model and one accessor over it
// (TKiv3_3ConfigAccess, ConfigAccess.h); the windows reach the model only
// through that accessor:
//
//     TConfigAccess* config = TMeterLink::link->oConfiguration();
//     if (config->LoadBinary(fileName)) {
//         std::string sError;
//         config->Send(true, sError);    // stored in the meter's non-volatile memory
//         show(sError);                  // "Configuration Stored 1A2B"
//     }
//
// The link copies a record read from the library into SysConfig, and calls
// make_safe before it hands pSysConfig() to the library.
//
// Main thread only.
#pragma once

#include "core/IniFile.h"
#include "core/Kiv3_3ConfigRecords.h"
#include "core/LegacyConfigRecords.h"
#include "core/config/BinarySettingsFile.h"
#include "core/config/ColourListSink.h"

#include <array>
#include <cstdint>
#include <string>

class TKiv3_3Configuration {
public:
    static constexpr std::size_t RecordSize = sizeof(SKiv3_3Configuration);

    // Record all zero, log table filled, no binary file loaded yet.
    TKiv3_3Configuration();
    explicit TKiv3_3Configuration(const SKiv3_3Configuration& Config);
    TKiv3_3Configuration(const TKiv3_3Configuration&) = delete;
    TKiv3_3Configuration& operator=(const TKiv3_3Configuration&) = delete;

    // All 1304 bytes of SysConfig := 0; the other fields stay.
    void Clear();
    // SysConfig and BinaryConfigDate of oSrc.
    void Assign(const TKiv3_3Configuration& oSrc);

    // --- Editing and sending ------------------------------------------------

    // wChecksum := the wrap-around sum of the 651 words before it.
    void UpdateChecksum();
    // Resets a linearisation the meter cannot use (correction control set,
    // fEnd not above fStart, a method other than lmArray, a first point not
    // above 0 in x or y, or any of fStart, fEnd and the first point not a
    // finite number) to lmArray from 0 to 1 with first point (1, 1), keeping
    // the tension and the other points; always clears block averaging
    // (wBlockCtrl, byNumber, fOffset); then UpdateChecksum.
    void make_safe();
    // Sends (bStore False) or stores the record through the current link.
    // sError "Locked" and False when no meter is connected, or when the
    // current link is no Lumetto Kiv3_3 link (its isKiv3_3 answers False):
    // then "Mismatch of configuration and link" is shown first and nothing
    // is sent. Otherwise the link's answer: True on rsOK with "Configuration
    // Stored " or "Configuration Sent " and the checksum of the record sent
    // (four hexadecimal digits); a failed store gives "CONFIG STORE ERROR", a
    // failed send leaves "Locked". The link's own exceptions pass through.
    bool Send(bool bStore, std::string& sError);
    // UpdateChecksum; False without a valid link, else the link's
    // CheckConfiguration (which the Kiv3_3 link refuses by raising).
    bool Check();
    void SetGain(std::uint8_t byNewGain);
    // Capture delay := centre - width / 2, initial time of flight := centre.
    void SetPosition(int iNewCentre, int iWindowWidth);
    // Entry iIndex of the log table, the index held to 0..199.
    float GetLogTable(int iIndex) const;
    float LogTable(int iIndex) const { return GetLogTable(iIndex); }
    // The record's summary, line by line in colour.
    void Print(TColourListSink& Prn) const;

    // --- Files and texts ----------------------------------------------------

    // Reads a binary settings file (".BSF", or ".BCF" alike): False, with
    // nothing changed and nobody notified, for a missing file, another
    // extension, a Size other than 1304 or Data that is not whole
    // hexadecimal pairs holding Size bytes. Otherwise the record and
    // BinaryConfigDate (the file's Stamp) are replaced, nSettingsChanged is
    // announced and the answer is True. The record's checksum is not tested.
    bool LoadBinary(const std::string& sFileName);
    // Writes the binary settings file (its extension made ".BSF"); False
    // when the file cannot be read or written.
    bool SaveBinary(const std::string& sFileName);
    // Writes the binary settings sections of the record as held into an
    // ini; True.
    bool SaveBinaryToIni(TMemIniFile& fIniFile);
    // "0518:" and two upper-case hexadecimal digits per byte.
    std::string SaveToHex() const;
    // Reads that form (see RecordFromHex): False, record unchanged, for a
    // count other than 0518 or a text too short; EConvertError for a bad
    // digit, record unchanged. No notification.
    bool LoadFromHex(const std::string& sHexData);

    // --- Properties ---------------------------------------------------------

    SKiv3_3Configuration* pSysConfig() { return &SysConfig; }
    SAdjustmentTable3225* pAdjTableRef() { return &AdjTable3255; }
    float SamplingRateMHz() const;

    // --- Fields -------------------------------------------------------------
    // Aligned to 4 bytes, so that the accessor's float and word pointers into
    // the record are aligned too.

    alignas(4) SKiv3_3Configuration SysConfig{};
    // Output-adjustment table; nothing in this model fills it.
    alignas(4) SAdjustmentTable3225 AdjTable3255{};
    // Element i is 10^((i - 192) / 48).
    std::array<float, 200> fLogIndices{};
    // The Stamp of the last binary settings file loaded; 0 until then.
    TDateTime BinaryConfigDate = 0;
    // The spline tension an older-layout file carried; 0 until one is read.
    float fLoadedTension = 0;

    // "Now" of the stamps and file names this model writes.
    TClock Clock = Now;
};
