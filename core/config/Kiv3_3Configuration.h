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
#include "core/config/ColourListSink.h"
#include "core/config/ConfigurationModel.h"

#include <cstdint>
#include <string>

// The shared part (ConfigurationModel.h) holds the record SysConfig, the log
// table fLogIndices, BinaryConfigDate, fLoadedTension and the clock, with
// Clear, Assign, UpdateChecksum, Check, SetGain, LogTable, SaveBinary,
// SaveBinaryToIni, SaveToHex ("0518:..."), LoadFromHex and SamplingRateMHz.
class TKiv3_3Configuration : public TConfigurationModel<SKiv3_3Configuration> {
public:
    // Record all zero, log table filled, no binary file loaded yet.
    TKiv3_3Configuration() = default;
    explicit TKiv3_3Configuration(const SKiv3_3Configuration& Config) : TConfigurationModel(Config) {}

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
    // (Check, from the shared part, reaches the Kiv3_3 link's refusal.)
    bool Send(bool bStore, std::string& sError);
    // Capture delay := centre - width / 2, initial time of flight := centre.
    void SetPosition(int iNewCentre, int iWindowWidth);
    // The record's summary, line by line in colour.
    void Print(TColourListSink& Prn) const;

    // Reads a binary settings file (".BSF", or ".BCF" alike): False, with
    // nothing changed and nobody notified, for a missing file, another
    // extension, a Size other than 1304 or Data that is not whole
    // hexadecimal pairs holding Size bytes. Otherwise the record and
    // BinaryConfigDate (the file's Stamp) are replaced, nSettingsChanged is
    // announced and the answer is True. The record's checksum is not tested.
    bool LoadBinary(const std::string& sFileName);

    // --- The sensor specification file (SensorSpecFile.h) -----------------
    // By extension (exact upper case): ".BSF" and ".BCF" ask "Binary
    // configuration data can only be used for verification as it does not
    // contain source parameters. Continue?" (Yes and No, No the default; no
    // prompt service installed answers No) and on Yes answer LoadBinary. A
    // missing file: False. ".SDF": "Unsupported settings file format for
    // Kiv3.3.xx" and False. Anything else is read as an ini with
    // Load(fIniFile); a file that cannot be read, or holds no section any
    // layout knows, is refused with a message saying so.
    bool Load(const std::string& sFileName);
    // Reads the current layout, or the older one (loadLegacy) from a file
    // without [PreProcess]. False, nothing changed and nobody notified, for
    // the oldest layout ([PingSignal] without Symmetry) and for an ini with
    // no section of either layout. The record is replaced only after the
    // whole file has been read; the current layout notifies
    // nSettingsChanged.
    bool Load(const TMemIniFile& fIniFile);
    // The older layout: into a copy of the record, then taken; its
    // [Adjustment] Tension goes to fLoadedTension. True.
    bool loadLegacy(const TMemIniFile& FiniFile);
    // A ".BSF" name: the companion "<base>(BSFSource" + "dd-mm-yy[hh.nn]" +
    // ").SS3" beside it, then the binary settings file; True only when both
    // were written. Any other name: the sensor specification sections
    // written into that file (its other sections and keys stay); False, and
    // the file untouched, when it cannot be read or written.
    bool Save(const std::string& sFileName);
    // Writes the sensor specification sections into the ini; False (the ini
    // possibly holding part of them) when writing raised.
    bool Save(TMemIniFile& fIniFile);
    // The sections of Save(fIniFile) on an empty ini as one text (CR LF);
    // empty when Save answers False.
    std::string SaveToText();
    // Reads the text as an ini with Load(fIniFile) and answers its result
    // (a text no layout knows changes nothing and answers False).
    bool LoadFromText(const std::string& sTextData);

    SAdjustmentTable3225* pAdjTableRef() { return &AdjTable3255; }

    // Output-adjustment table; nothing in this model fills it.
    alignas(4) SAdjustmentTable3225 AdjTable3255{};
};
