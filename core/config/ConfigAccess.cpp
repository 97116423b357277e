/*
 * Gives every accessor operation a default in the base class, and implements the two adapters over
 * a Kiv3_3 and a legacy model. Each adapter turns its slots into pointers into its model's
 * SysConfig record and passes file, text, transfer and check calls straight to the model. Slots
 * for top-level parts take the member's address. Slots for fields nested inside packed parts add
 * compile-time byte offsets to the start of the record. Every returned pointer refers into the
 * model, so it is only usable while that model lives.
 */
#include "core/config/ConfigAccess.h"

#include "core/DqtUtils.h"
#include "core/config/Kiv3_3Configuration.h"
#include "core/config/LegacyConfiguration.h"

#include <cstddef>

namespace {

// A part of the record at its byte offset. The records are byte-packed, so
// a member's address would claim no alignment; the models keep the records
// 4-byte aligned, which makes these pointers aligned for their type.
template <class T, class Record>
T* At(Record& record, std::size_t offset)
{
    // Casting through unsigned char* makes the offset count bytes: At<float>(K33, 608) is the
    // record's first byte plus 608, viewed as a float. The pointer is only as aligned as record
    // start plus offset, which is why the float and word offsets are also checked against their
    // alignment below.
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(&record) + offset);
}

// The offsets of the Kiv3_3 record that the slots address.
constexpr std::size_t K33Linearisation = offsetof(SKiv3_3Configuration, Kiv3_3PostProcess) +
                                         offsetof(SKiv3_3Correction, Linearisation);
// Each offset is the part's place in the record plus the field's place in the part, so moving
// either changes the sum.
constexpr std::size_t K33InitialToF = offsetof(SKiv3_3Configuration, Kiv3_3ToF) +
                                      offsetof(SKiv3_3ToFDetect, fInitialValue);
constexpr std::size_t K33Threshold = offsetof(SKiv3_3Configuration, Kiv3_3ToF) +
                                     offsetof(SKiv3_3ToFDetect, Threshold);
constexpr std::size_t K33Monopole = offsetof(SKiv3_3Configuration, Kiv3_3ToF) +
                                    offsetof(SKiv3_3ToFDetect, Monopole);
constexpr std::size_t K33Sideband = offsetof(SKiv3_3Configuration, Kiv3_3ToF) +
                                    offsetof(SKiv3_3ToFDetect, Sideband);
constexpr std::size_t K33Reference = offsetof(SKiv3_3Configuration, Kiv3_3ToF) +
                                     offsetof(SKiv3_3ToFDetect, Reference);
constexpr std::size_t K33Checksum = offsetof(SKiv3_3Configuration, wChecksum);
// Pinning the sums makes any change to a record field's size or order fail the build here instead
// of moving the slots onto other bytes. The checksum at 1302 is the last two bytes of the
// 1304-byte Kiv3_3 record.
static_assert(K33Linearisation == 322 && K33InitialToF == 608 && K33Threshold == 612 && K33Monopole == 660 &&
              K33Sideband == 756 && K33Reference == 804 && K33Checksum == 1302);
// 608 is a multiple of 4 and 1302 a multiple of 2, so with the record 4-byte aligned the float and
// checksum pointers are aligned too.
static_assert(K33InitialToF % alignof(float) == 0 && K33Checksum % alignof(std::uint16_t) == 0);

// And of the legacy record.
constexpr std::size_t LegLinearisation = offsetof(SLegacyConfiguration, PostProcess) +
                                         offsetof(SCorrection, Linearisation);
// The linearisation (322) and initial value (608) sit at the same offsets as in the Kiv3_3 record,
// so pAdjustment and pToFInitialValue address matching bytes in either record.
constexpr std::size_t LegInitialToF = offsetof(SLegacyConfiguration, ToF) + offsetof(SToFDetect, fInitialValue);
// The legacy monopole slot is the Method2 field, at 660 like the Kiv3_3 Monopole. The reference
// differs, 888 here against 804.
constexpr std::size_t LegMonopole = offsetof(SLegacyConfiguration, ToF) + offsetof(SToFDetect, Method2);
constexpr std::size_t LegReference = offsetof(SLegacyConfiguration, ToF) + offsetof(SToFDetect, Reference);
constexpr std::size_t LegChecksum = offsetof(SLegacyConfiguration, wChecksum);
// The checksum at 1378 is the last two bytes of the 1380-byte legacy record.
static_assert(LegLinearisation == 322 && LegInitialToF == 608 && LegMonopole == 660 && LegReference == 888 &&
              LegChecksum == 1378);
static_assert(LegInitialToF % alignof(float) == 0 && LegChecksum % alignof(std::uint16_t) == 0);

}  // namespace

// ---------------------------------------------------------------------------
// TConfigAccess: the defaults

void TConfigAccess::raise(const char* message)
{
    // Because raise is [[noreturn]], the raising defaults below need no return statement. The
    // message becomes the exception's what() text.
    throw EConfigAccessError(message);
}

// Messages are fixed strings, not built from the function name, so code that matches on them must
// use each one exactly as written here.
SRunSettings* TConfigAccess::pRunParameters() { raise("pRunParameters not implemented"); }
SPing* TConfigAccess::pPingSignal() { raise("pPingSignal not implemented"); }
SKiv3_3Ping* TConfigAccess::pKiv3_3PingSignal() { raise("pKiv3_3PingSignal not implemented"); }
SAcquisition* TConfigAccess::pCapture() { raise("pCapture not implemented"); }
SConditioning* TConfigAccess::pPreProcess() { raise("pPreProcess not implemented"); }
// Five slots answer null instead of raising: pProcess, pToFMonopole, pToFSideband,
// pKiv3_3ToFReference and pToFReference. A caller tests these for absence rather than catching.
// The Kiv3_3 adapter leaves pProcess null, and the legacy adapter leaves the side band and Kiv3_3
// reference null.
SAnalysis* TConfigAccess::pProcess() { return nullptr; }
SKiv3_3Analysis* TConfigAccess::pKiv3_3Process() { raise("pKiv3_3Process not implemented"); }
SCorrection* TConfigAccess::pPostProcess() { raise("pPostProcess not implemented"); }
SKiv3_3Correction* TConfigAccess::pKiv3_3PostProcess() { raise("pKiv3_3PostProcess not implemented"); }
SAdjustment* TConfigAccess::pAdjustment() { raise("pAdjustment not implemented"); }
float* TConfigAccess::pToFInitialValue() { raise("pTofInitialValue not implemented"); }
SToFMonopole* TConfigAccess::pToFMonopole() { return nullptr; }
SToFSideBand* TConfigAccess::pToFSideband() { return nullptr; }
SToFThreshold* TConfigAccess::pToFThreshold() { raise("pTofThreshold not implemented"); }
SKiv3_3StoredRef* TConfigAccess::pKiv3_3ToFReference() { return nullptr; }
SStoredRef* TConfigAccess::pToFReference() { return nullptr; }
SBlocks* TConfigAccess::pAveraging() { raise("pAveraging not implemented"); }
SCheck* TConfigAccess::pAuto() { raise("pAuto not implemented"); }
SParameters* TConfigAccess::pControls() { raise("pControls not implemented"); }
std::uint16_t* TConfigAccess::pwChecksum() { raise("pwChecksum not implemented"); }
// The legacy adapter keeps these raising defaults for save, saveToText, both Load forms,
// LoadFromText and Save, so only its binary, hex and transfer forms work.
bool TConfigAccess::save(const std::string&) { raise("Save not implementd"); }
std::string TConfigAccess::saveToText() { raise("saveToText not implemented"); }
bool TConfigAccess::Load(const std::string&, bool) { raise("Load not implemented"); }
bool TConfigAccess::LoadBinary(const std::string&) { raise("loadbinary not implemented"); }
bool TConfigAccess::LoadFromText(const std::string&, bool) { raise("LoadFromText not implemented"); }
bool TConfigAccess::LoadFromHex(const std::string&) { raise("loadfromhex not implemented"); }
bool TConfigAccess::SaveBinaryToIni(TMemIniFile&) { raise("SaveBinary not implemented"); }
bool TConfigAccess::Load(TMemIniFile&, bool) { raise("load from inifile not implemented"); }
bool TConfigAccess::Save(TMemIniFile&) { raise("Save not implemented"); }
bool TConfigAccess::Send(bool, std::string&) { raise("Send not implemented"); }
float TConfigAccess::getSamplingRateMHz() { raise("getSamplingRateMHz not implemented"); }
SAdjustmentTable3225* TConfigAccess::pAdjTableRef() { raise("pAdjTable not implemented"); }
float TConfigAccess::LogTable(int) { raise("LogTable not implemented"); }
bool TConfigAccess::Check() { raise("Check not implemented"); }
float* TConfigAccess::ploadedTension() { raise("pLoadedTension not implemented"); }
void TConfigAccess::CalculateCubicSpline(SAdjustment*) { raise("Calculate cubic spline not implemented"); }

// ---------------------------------------------------------------------------
// TKiv3_3ConfigAccess

#define K33 (oConfiguration->SysConfig)

// Top-level parts are plain members of SysConfig, so their address needs no offset arithmetic.
SRunSettings* TKiv3_3ConfigAccess::pRunParameters() { return &K33.RunParameters; }
SKiv3_3Ping* TKiv3_3ConfigAccess::pKiv3_3PingSignal() { return &K33.Kiv3_3PingSignal; }
SAcquisition* TKiv3_3ConfigAccess::pCapture() { return &K33.Capture; }
SConditioning* TKiv3_3ConfigAccess::pPreProcess() { return &K33.PreProcess; }
SKiv3_3Analysis* TKiv3_3ConfigAccess::pKiv3_3Process() { return &K33.Kiv3_3Process; }
SKiv3_3Correction* TKiv3_3ConfigAccess::pKiv3_3PostProcess() { return &K33.Kiv3_3PostProcess; }
// The linearisation curve lies inside Kiv3_3PostProcess, reached by offset 322 rather than through
// the packed member.
SAdjustment* TKiv3_3ConfigAccess::pAdjustment() { return At<SAdjustment>(K33, K33Linearisation); }
float* TKiv3_3ConfigAccess::pToFInitialValue() { return At<float>(K33, K33InitialToF); }
// The monopole, side band, threshold and reference pointers all lie inside Kiv3_3ToF, at 660, 756,
// 612 and 804.
SToFMonopole* TKiv3_3ConfigAccess::pToFMonopole() { return At<SToFMonopole>(K33, K33Monopole); }
SToFSideBand* TKiv3_3ConfigAccess::pToFSideband() { return At<SToFSideBand>(K33, K33Sideband); }
SToFThreshold* TKiv3_3ConfigAccess::pToFThreshold() { return At<SToFThreshold>(K33, K33Threshold); }
SKiv3_3StoredRef* TKiv3_3ConfigAccess::pKiv3_3ToFReference() { return At<SKiv3_3StoredRef>(K33, K33Reference); }
SBlocks* TKiv3_3ConfigAccess::pAveraging() { return &K33.Averaging; }
SCheck* TKiv3_3ConfigAccess::pAuto() { return &K33.Auto; }
SParameters* TKiv3_3ConfigAccess::pControls() { return &K33.Controls; }
// Writing through this pointer changes the stored checksum directly; nothing here recomputes it
// from the record.
std::uint16_t* TKiv3_3ConfigAccess::pwChecksum() { return At<std::uint16_t>(K33, K33Checksum); }

#undef K33

// The lower-case save forwards to the model's Save taking a file name; the ini form below uses the
// model's Save taking an ini.
bool TKiv3_3ConfigAccess::save(const std::string& filename) { return oConfiguration->Save(filename); }
std::string TKiv3_3ConfigAccess::saveToText() { return oConfiguration->SaveToText(); }
bool TKiv3_3ConfigAccess::Load(const std::string& sFileName, bool) { return oConfiguration->Load(sFileName); }
bool TKiv3_3ConfigAccess::LoadFromText(const std::string& sTextData, bool)
{
    return oConfiguration->LoadFromText(sTextData);
}
bool TKiv3_3ConfigAccess::Load(TMemIniFile& fIniFile, bool) { return oConfiguration->Load(fIniFile); }
bool TKiv3_3ConfigAccess::Save(TMemIniFile& fIniFile) { return oConfiguration->Save(fIniFile); }
bool TKiv3_3ConfigAccess::LoadBinary(const std::string& sFileName) { return oConfiguration->LoadBinary(sFileName); }
bool TKiv3_3ConfigAccess::LoadFromHex(const std::string& sHexData) { return oConfiguration->LoadFromHex(sHexData); }
bool TKiv3_3ConfigAccess::SaveBinaryToIni(TMemIniFile& fIniFile) { return oConfiguration->SaveBinaryToIni(fIniFile); }
bool TKiv3_3ConfigAccess::Send(bool bStore, std::string& sError) { return oConfiguration->Send(bStore, sError); }

// Both adapters read Sampling from their own capture part and narrow it to a byte before
// SamplingRateToMHz converts it.
float TKiv3_3ConfigAccess::getSamplingRateMHz()
{
    return SamplingRateToMHz(static_cast<std::uint8_t>(pCapture()->Sampling));
}

SAdjustmentTable3225* TKiv3_3ConfigAccess::pAdjTableRef() { return oConfiguration->pAdjTableRef(); }
float TKiv3_3ConfigAccess::LogTable(int iIndex) { return oConfiguration->LogTable(iIndex); }
// This points at a field of the model, not into the record, so it is not part of what the binary
// forms write.
float* TKiv3_3ConfigAccess::ploadedTension() { return &oConfiguration->fLoadedTension; }

// ---------------------------------------------------------------------------
// TLegacyConfigAccess

#define LEG (oConfiguration->SysConfig)

SRunSettings* TLegacyConfigAccess::pRunParameters() { return &LEG.RunParameters; }
SPing* TLegacyConfigAccess::pPingSignal() { return &LEG.PingSignal; }
SAcquisition* TLegacyConfigAccess::pCapture() { return &LEG.Capture; }
SConditioning* TLegacyConfigAccess::pPreProcess() { return &LEG.PreProcess; }
SAnalysis* TLegacyConfigAccess::pProcess() { return &LEG.Process; }
SCorrection* TLegacyConfigAccess::pPostProcess() { return &LEG.PostProcess; }
// As in the Kiv3_3 adapter, nested fields go through At with the legacy offsets.
SAdjustment* TLegacyConfigAccess::pAdjustment() { return At<SAdjustment>(LEG, LegLinearisation); }
float* TLegacyConfigAccess::pToFInitialValue() { return At<float>(LEG, LegInitialToF); }
// The legacy record's Method2 is presented through the same SToFMonopole type as the Kiv3_3
// Monopole.
SToFMonopole* TLegacyConfigAccess::pToFMonopole() { return At<SToFMonopole>(LEG, LegMonopole); }
SStoredRef* TLegacyConfigAccess::pToFReference() { return At<SStoredRef>(LEG, LegReference); }
SBlocks* TLegacyConfigAccess::pAveraging() { return &LEG.Averaging; }
SCheck* TLegacyConfigAccess::pAuto() { return &LEG.Auto; }
SParameters* TLegacyConfigAccess::pControls() { return &LEG.Controls; }
std::uint16_t* TLegacyConfigAccess::pwChecksum() { return At<std::uint16_t>(LEG, LegChecksum); }

#undef LEG

// Only the binary, hex and transfer forms are forwarded here; the text and ini forms keep the
// base's raising defaults.
bool TLegacyConfigAccess::LoadBinary(const std::string& sFileName) { return oConfiguration->LoadBinary(sFileName); }
bool TLegacyConfigAccess::LoadFromHex(const std::string& sHexData) { return oConfiguration->LoadFromHex(sHexData); }
bool TLegacyConfigAccess::SaveBinaryToIni(TMemIniFile& fIniFile) { return oConfiguration->SaveBinaryToIni(fIniFile); }
bool TLegacyConfigAccess::Send(bool bStore, std::string& sError) { return oConfiguration->Send(bStore, sError); }

float TLegacyConfigAccess::getSamplingRateMHz()
{
    return SamplingRateToMHz(static_cast<std::uint8_t>(pCapture()->Sampling));
}

SAdjustmentTable3225* TLegacyConfigAccess::pAdjTableRef() { return oConfiguration->pAdjTableRef(); }
float TLegacyConfigAccess::LogTable(int iIndex) { return oConfiguration->LogTable(iIndex); }
// Check is forwarded only by the legacy adapter; the Kiv3_3 adapter keeps the raising default.
bool TLegacyConfigAccess::Check() { return oConfiguration->Check(); }
float* TLegacyConfigAccess::ploadedTension() { return &oConfiguration->fLoadedTension; }

// The curve pointer is passed through unchanged.
void TLegacyConfigAccess::CalculateCubicSpline(SAdjustment* pAdjustment)
{
    oConfiguration->CalculateCubicSpline(pAdjustment);
}
