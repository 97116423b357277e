// TConfigAccess: the one interface through which the windows reach the
// current meter's configuration, whatever its generation: typed pointers to
// the parts of the record, loading and saving its file forms, sending it to
// the meter and checking it. A link that carries a configuration answers
// oConfiguration with its accessor; two adapters implement it,
// TKiv3_3ConfigAccess over a TKiv3_3Configuration and TLegacyConfigAccess
// over a TLegacyConfiguration.
//
//     TConfigAccess* config = TMeterLink::link->oConfiguration();
//     SAdjustment* curve = config->pAdjustment();      // offset 322 in both records
//     if (SToFSideBand* sideband = config->pToFSideband()) ...   // null: not in this record
//
// The base's 36 operations either raise EConfigAccessError with a fixed
// message (the operation's name and " not implemented", a few with their
// own spelling) or answer null; an adapter overrides what its record and
// model offer. A caller must be ready for both.
//
// An adapter does not own its model: the link that makes them owns both and
// frees the adapter first. Every pointer points into the model's own record
// or fields (4-byte aligned, so float and word pointers are aligned) and
// stays valid as long as the model lives. The adapters forward arguments
// and results unchanged, adding no checks, locking or conversions.
//
// Main thread only.
#pragma once

#include "core/IniFile.h"
#include "core/Kiv3_3ConfigRecords.h"
#include "core/LegacyConfigRecords.h"

#include <cstdint>
#include <stdexcept>
#include <string>

class TKiv3_3Configuration;
class TLegacyConfiguration;

// The exception of an accessor operation the adapter does not offer; its
// message is shown to the operator as it stands.
class EConfigAccessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TConfigAccess {
public:
    virtual ~TConfigAccess() = default;

    // --- Slots, in order, with the base's default ---------------------------
    virtual SRunSettings* pRunParameters();               // raises
    virtual SPing* pPingSignal();                         // raises
    virtual SKiv3_3Ping* pKiv3_3PingSignal();             // raises
    virtual SAcquisition* pCapture();                     // raises
    virtual SConditioning* pPreProcess();                 // raises
    virtual SAnalysis* pProcess();                        // null
    virtual SKiv3_3Analysis* pKiv3_3Process();            // raises
    virtual SCorrection* pPostProcess();                  // raises
    virtual SKiv3_3Correction* pKiv3_3PostProcess();      // raises
    virtual SAdjustment* pAdjustment();                   // raises
    virtual float* pToFInitialValue();                    // raises
    virtual SToFMonopole* pToFMonopole();                 // null
    virtual SToFSideBand* pToFSideband();                 // null
    virtual SToFThreshold* pToFThreshold();               // raises
    virtual SKiv3_3StoredRef* pKiv3_3ToFReference();      // null
    virtual SStoredRef* pToFReference();                  // null
    virtual SBlocks* pAveraging();                        // raises
    virtual SCheck* pAuto();                              // raises
    virtual SParameters* pControls();                     // raises
    virtual std::uint16_t* pwChecksum();                  // raises
    virtual bool save(const std::string& filename);       // raises
    virtual std::string saveToText();                     // raises
    virtual bool Load(const std::string& sFileName, bool legacyIsDorvex);        // raises
    virtual bool LoadBinary(const std::string& sFileName);                       // raises
    virtual bool LoadFromText(const std::string& sTextData, bool legacyIsDorvex);  // raises
    virtual bool LoadFromHex(const std::string& sHexData);                       // raises
    virtual bool SaveBinaryToIni(TMemIniFile& fIniFile);                         // raises
    virtual bool Load(TMemIniFile& fIniFile, bool legacyIsDorvex);               // raises
    virtual bool Save(TMemIniFile& fIniFile);                                    // raises
    virtual bool Send(bool bStore, std::string& sError);                         // raises
    virtual float getSamplingRateMHz();                   // raises
    virtual SAdjustmentTable3225* pAdjTableRef();         // raises
    virtual float LogTable(int iIndex);                   // raises
    virtual bool Check();                                 // raises
    virtual float* ploadedTension();                      // raises
    virtual void CalculateCubicSpline(SAdjustment* pAdjustment);  // raises

protected:
    [[noreturn]] static void raise(const char* message);
};

// Over a TKiv3_3Configuration. The legacyIsDorvex flags are not passed on:
// this model has no Dorvex files.
class TKiv3_3ConfigAccess : public TConfigAccess {
public:
    explicit TKiv3_3ConfigAccess(TKiv3_3Configuration* config) : oConfiguration(config) {}

    SRunSettings* pRunParameters() override;
    SKiv3_3Ping* pKiv3_3PingSignal() override;
    SAcquisition* pCapture() override;
    SConditioning* pPreProcess() override;
    SKiv3_3Analysis* pKiv3_3Process() override;
    SKiv3_3Correction* pKiv3_3PostProcess() override;
    SAdjustment* pAdjustment() override;
    float* pToFInitialValue() override;
    SToFMonopole* pToFMonopole() override;
    SToFSideBand* pToFSideband() override;
    SToFThreshold* pToFThreshold() override;
    SKiv3_3StoredRef* pKiv3_3ToFReference() override;
    SBlocks* pAveraging() override;
    SCheck* pAuto() override;
    SParameters* pControls() override;
    std::uint16_t* pwChecksum() override;
    bool save(const std::string& filename) override;
    std::string saveToText() override;
    bool Load(const std::string& sFileName, bool legacyIsDorvex) override;
    bool LoadBinary(const std::string& sFileName) override;
    bool LoadFromText(const std::string& sTextData, bool legacyIsDorvex) override;
    bool LoadFromHex(const std::string& sHexData) override;
    bool SaveBinaryToIni(TMemIniFile& fIniFile) override;
    bool Load(TMemIniFile& fIniFile, bool legacyIsDorvex) override;
    bool Save(TMemIniFile& fIniFile) override;
    bool Send(bool bStore, std::string& sError) override;
    float getSamplingRateMHz() override;
    SAdjustmentTable3225* pAdjTableRef() override;
    float LogTable(int iIndex) override;
    float* ploadedTension() override;

    TKiv3_3Configuration* const oConfiguration;
};

// Over a TLegacyConfiguration. The sensor specification forms keep the
// base's default for now.
class TLegacyConfigAccess : public TConfigAccess {
public:
    explicit TLegacyConfigAccess(TLegacyConfiguration* legacyConfig) : oConfiguration(legacyConfig) {}

    SRunSettings* pRunParameters() override;
    SPing* pPingSignal() override;
    SAcquisition* pCapture() override;
    SConditioning* pPreProcess() override;
    SAnalysis* pProcess() override;
    SCorrection* pPostProcess() override;
    SAdjustment* pAdjustment() override;
    float* pToFInitialValue() override;
    SToFMonopole* pToFMonopole() override;
    SStoredRef* pToFReference() override;
    SBlocks* pAveraging() override;
    SCheck* pAuto() override;
    SParameters* pControls() override;
    std::uint16_t* pwChecksum() override;
    bool LoadBinary(const std::string& sFileName) override;
    bool LoadFromHex(const std::string& sHexData) override;
    bool SaveBinaryToIni(TMemIniFile& fIniFile) override;
    bool Send(bool bStore, std::string& sError) override;
    float getSamplingRateMHz() override;
    SAdjustmentTable3225* pAdjTableRef() override;
    float LogTable(int iIndex) override;
    bool Check() override;
    float* ploadedTension() override;
    void CalculateCubicSpline(SAdjustment* pAdjustment) override;

    TLegacyConfiguration* const oConfiguration;
};
