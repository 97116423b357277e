// TLegacyConfiguration: the measurement configuration of the older meter
// generation (SLegacyConfiguration). It derives the output-adjustment table
// the meter uses from the linearisation curve, converts the record to and
// from the driver records of the two older libraries (SConfiguration3225,
// SConfiguration32M: LegacyConfigRecords.h), sends, stores and checks it
// through the current link, and turns it into and out of the binary
// settings file and the hexadecimal form.
//
// The Kiv3_2_25, Dorvex and Tessiq links each own one model and one
// TLegacyConfigAccess over it (ConfigAccess.h); the links use the two
// conversions:
//
//     SConfiguration3225 record = oConfig->SysConfig3225();   // also recomputes AdjTable3225
//     dll->SendConfiguration(record);
//     ...
//     if (dll->RetrieveConfiguration(1, record) == CResponse::rsOK)
//         oConfig->SysConfig3225(record);
//
// Every change of SysConfig from a driver record leaves a valid wChecksum,
// and Send and Check refresh it; loading a file or text keeps the checksum
// as loaded.
//
// Main thread only.
#pragma once

#include "core/IniFile.h"
#include "core/LegacyConfigRecords.h"
#include "core/config/ColourListSink.h"
#include "core/config/ConfigurationModel.h"

#include <cstdint>
#include <string>

// The shared part (ConfigurationModel.h) holds the record SysConfig, the log
// table fLogIndices, BinaryConfigDate, fLoadedTension and the clock, with
// Clear, Assign, UpdateChecksum, Check, SetGain, LogTable, SaveBinary,
// SaveBinaryToIni, SaveToHex ("0564:..."), LoadFromHex and SamplingRateMHz.
class TLegacyConfiguration : public TConfigurationModel<SLegacyConfiguration> {
public:
    // Record and table all zero, log table filled, no binary file loaded.
    TLegacyConfiguration() = default;
    explicit TLegacyConfiguration(const SLegacyConfiguration& Config) : TConfigurationModel(Config) {}

    // --- The driver records -------------------------------------------------

    // The Kiv3_2_25 record of SysConfig; recomputes AdjTable3225 from the
    // linearisation curve on the way.
    SConfiguration3225 SysConfig3225();
    // Replaces SysConfig by the record's values (and AdjTable3225 by its
    // output-adjustment table).
    void SysConfig3225(const SConfiguration3225& Config);
    // The Kiv3_2M record likewise (AdjTable3225 recomputed).
    SConfiguration32M SysConfig32M();
    // Replaces SysConfig; AdjTable3225 stays.
    void SysConfig32M(const SConfiguration32M& Config);

    // --- Sending ------------------------------------------------------------

    // Sends (bStore False) or stores the record through the current link,
    // which converts it to its library's record. sError "Locked" and False
    // when no meter is connected; otherwise True on rsOK with "Configuration
    // Stored " or "Configuration Sent " and the checksum (four hexadecimal
    // digits); a failed store gives "Configuration Store Error", a failed
    // send leaves "Locked". A link without these operations raises, and the
    // exception passes through.
    bool Send(bool bStore, std::string& sError);
    // Capture delay := centre - width / 2, initial time of flight := centre.
    void SetPosition(int iNewCentre, int iWindowWidth);
    // AdjTable3225 from the linearisation curve (CubicSpline.h); a null
    // curve changes nothing.
    void CalculateCubicSpline(const SAdjustment* pAdjustment);
    // The record's summary, line by line in colour.
    void Print(TColourListSink& Prn) const;

    // --- Files --------------------------------------------------------------

    // Reads a binary settings file (".BSF" or ".BCF"). A missing file or
    // another extension: False, nothing changed, nobody notified. Otherwise,
    // after the file was read, nSettingsChanged is announced whatever the
    // outcome, and by the file's Size:
    //  - 1380: the record replaces SysConfig;
    //  - 1166: a driver record of the current link's meter: board type 4
    //    reads it as SConfiguration32M (SysConfig32M); board types 5 and 7
    //    take its first 1154 bytes as SConfiguration3225 (SysConfig3225),
    //    but only when that record's own checksum holds (else it is some
    //    other record); no current link or another board type refuses it.
    // The answer is True when the record was taken; False leaves SysConfig
    // and BinaryConfigDate as they were, as does Data that is not whole
    // hexadecimal pairs holding Size bytes. BinaryConfigDate becomes the
    // file's Stamp on success.
    bool LoadBinary(const std::string& sFileName);
    // Writes the Kiv3_2_25 record (SysConfig3225, so AdjTable3225 is
    // recomputed) as 1154 lines, the decimal value of one byte each, CR LF.
    // False when the file cannot be written (an old file stays as it was).
    bool dump(const std::string& sFilename);

    // --- The sensor specification file (SensorSpecFile.h) -----------------
    // By extension (exact upper case): ".BCF" and ".BSF" ask "Binary
    // configuration data can only be used for verification as it does not
    // contain source parameters. Continue?" (Yes and No, No the default; no
    // prompt service installed answers No) and on Yes answer LoadBinary. A
    // missing file: False. A file that cannot be read, or holds no section
    // any layout knows, is refused with a message saying so. ".SDF": the
    // current link's board type picks the older reader (2 and 6 LoadQTX, 4
    // Load32M, 5 and 7 Load3225), without announcing nSettingsChanged; any
    // other board type, or no current link, shows "Unsupported Hardware
    // version : Please attach or reselect required version" and answers
    // False. Anything else: Load(fIniFile, legacyIsDorvex) and True.
    bool Load(const std::string& sFileName, bool legacyIsDorvex);
    // The QTX layout, the Kiv3_2_25 or Kiv3_2M layout (no [PreProcess];
    // legacyIsDorvex picks the Kiv3_2M one), or the current ".SSF" layout,
    // each read into a copy taken when the whole file has been read; then
    // nSettingsChanged, and after the current layout two debug lines. False,
    // nothing changed and nobody notified, for an ini with no section any
    // layout knows.
    bool Load(const TMemIniFile& fIniFile, bool legacyIsDorvex);
    // The older readers. Load3225 and Load32M fill the driver record (given
    // cleared) and put the file's tension at pfTension; LoadQTX clears
    // SysConfig and fills it. True.
    static bool Load3225(const TMemIniFile& fIniFile, SConfiguration3225* pConfig32, float* pfTension);
    static bool Load32M(const TMemIniFile& fIniFile, SConfiguration32M* pConfig32, float* pfTension);
    bool LoadQTX(const TMemIniFile& fIniFile);
    // A ".BSF" name: the companion "<base>(BSFSource" + "dd-mm-yy[hh.nn]" +
    // ").SSF" beside it, then the binary settings file; True only when both
    // were written. Any other name: the ".SSF" sections written into that
    // file (its other sections and keys stay); False, and the file
    // untouched, when it cannot be read or written.
    bool Save(const std::string& sFileName);
    // The ".SSF" sections and [FullCurve] from AdjTable3225 (no spline run
    // first) into the ini; False when writing raised.
    bool Save(TMemIniFile& fIniFile);
    // Save(fIniFile) on an empty ini as one text (CR LF); empty on failure.
    std::string SaveToText();
    // Reads the text with Load(fIniFile, legacyIsDorvex); a text no layout
    // knows changes nothing and answers False.
    bool LoadFromText(const std::string& sTextData, bool legacyIsDorvex);

    SAdjustmentTable3225* pAdjTableRef() { return &AdjTable3225; }

    // Derived by CalculateCubicSpline (and taken from a Kiv3_2_25 record).
    alignas(4) SAdjustmentTable3225 AdjTable3225{};
};
