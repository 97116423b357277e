// What the five meter links share, so that each link only adds what is its
// own: the table of the constants that describe each board, the life of the
// driver (load with its failure dialog, unload, version), the erase retries,
// the drop guard of the flow and measurement handlers, and small helpers
// for forwarding operations to a wrapper.
//
// A link derives from TMeterLinkFamily, hands it its wrapper and its row of
// the constants table, and keeps its own typed wrapper pointer:
//
//     class TDorvexLink : public TMeterLinkFamily {
//     public:
//         TDorvexLink(TKiv3_2M* staticdll, const std::string& sUSBSerial)
//             : TMeterLinkFamily(staticdll, sUSBSerial, LinkConstants::Dorvex), dll(staticdll) {}
//         void connectDriver() override {
//             if (!dll) return;
//             bindCommsEvents(*dll);                       // the four Comms handlers
//             dll->OnFlowInfo.Bind(this, &TDorvexLink::OnFlowInfo);
//             ...
//             processingFlow.clear();
//         }
//         void OnFlowInfo(const SFlowInfo32M& FlowInfo) {
//             const SFlowInfo32M local = FlowInfo;         // never keep the library's record
//             auto handling = processingFlow.enter("Discarding flow Info");
//             if (!handling) return;                        // dropped, and traced
//             ...
//         }
//     protected:
//         CResponse eraseSector(std::uint8_t sector) override {
//             std::uint8_t status = 0;
//             return dll ? dll->EraseSector(0, sector, status) : CResponse::rsMissing;
//         }
//     private:
//         TKiv3_2M* dll;
//         TDropGuard processingFlow;
//     };
//
// Everything the row answers (identity, features, pins, limits, file types,
// gains, erase sectors, load and unload texts) the base answers; a link
// overrides an operation only where its board varies (firmware versions,
// display model) or the answer is no constant.
//
// Threads: the wrapper's events run on the library's thread. The drop guard
// and the unloading flag are atomics; everything else here belongs to the
// main thread. A link is never destroyed while a handler of it may run:
// its destructor disconnects the events and unloads the library, and the
// wrapper's Unload returns only when no handler is running any more.
#pragma once

#include "core/MeterLink.h"
#include "core/drivers/LibraryWrapper.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// Ending the program from a link

// What "Abort" in a link's load-failure dialog does. The default ends the
// process at once (no destructors run: a library thread may be inside the
// link). Tests install a handler that only records the request; after a
// handler that returns, the link carries on as after "OK".
using TProgramAbortHandler = void (*)();
// Null restores the default.
void setProgramAbortHandler(TProgramAbortHandler handler);
void abortProgram();

// ---------------------------------------------------------------------------
// The drop guard

// Keeps one flow or measurement handler of a link from running over another
// handler of the same link. A handler that finds the guard taken drops its
// record with a trace line (colour 255) naming what it dropped:
//
//     auto handling = processingFlow.enter("Discarding flow status");
//     if (!handling)
//         return;              // dropped
//     ... write the shared records, notify ...
//                              // the guard is free again when `handling` goes
//
// Taking and freeing the guard are atomic, whichever threads the handlers
// run on; a handler re-entered on its own thread is dropped as well.
class TDropGuard {
public:
    class TScope {
    public:
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;
        ~TScope()
        {
            if (guard_)
                guard_->busy_.store(false, std::memory_order_release);
        }
        // True when this handler holds the guard and goes on.
        explicit operator bool() const { return guard_ != nullptr; }

    private:
        friend class TDropGuard;
        explicit TScope(TDropGuard* guard) : guard_(guard) {}
        TDropGuard* guard_;
    };

    TDropGuard() = default;
    TDropGuard(const TDropGuard&) = delete;
    TDropGuard& operator=(const TDropGuard&) = delete;

    // Takes the guard; when it is taken already, traces `dropText`, counts
    // the drop and answers an empty scope.
    [[nodiscard]] TScope enter(std::string_view dropText);
    // Frees the guard (connectDriver starts a connection with it free).
    void clear() { busy_.store(false, std::memory_order_release); }
    bool busy() const { return busy_.load(std::memory_order_acquire); }

    // Records handled (guard taken) and dropped since the link was made.
    std::uint64_t handled() const { return handled_.load(std::memory_order_relaxed); }
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> busy_{false};
    std::atomic<std::uint64_t> handled_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

// ---------------------------------------------------------------------------
// The constants of each link

// How a link erases a settings sector.
enum class CEraseKind : std::uint8_t {
    ekDefault,  // the link interface's default (raises)
    ekAtOnce,   // answers True without erasing anything
    ekSector,   // erases device 0, `sector`, with retries
};

struct TEraseRule {
    CEraseKind kind = CEraseKind::ekDefault;
    std::uint8_t sector = 0;
    // Follows "Failed attempt <n>" in the trace, before the numeric answer.
    const char* failText = nullptr;
};

// One row of the table of link constants. A null text or an empty optional
// means the link keeps the link interface's default for that operation.
struct TLinkConstants {
    const char* linkID;
    CBoardType boardType;
    const char* cableID;
    const char* boardName;
    const char* boardCode;
    // What Load is given as the identifier; null: the link's CableID.
    const char* loadIdentifier;
    // The load-failure dialog: first text, the wrapper's error, ">", a line
    // break, the second text. Null first text: no dialog, okLoadDriver
    // answers Load's result.
    const char* loadFailureFirst;
    const char* loadFailureSecond;
    // The driver message posted while the library is unloaded.
    const char* unloadText;
    // dllVersion answers the library's version (else 0).
    bool reportsDllVersion;
    // The feature sets as their stored words (bit n = member n).
    std::uint32_t swFeatures;
    std::uint32_t hwFeatures;
    bool isKiv3_3;
    std::int32_t startupTimeout_ms;
    std::int32_t numberOfPins;
    std::array<const char*, 3> pinNames;
    std::optional<std::int32_t> maxPulseFrequency;
    std::optional<double> pingGranularityMhz;
    std::optional<CPingOutputType> pingOutput;
    std::uint16_t promSectorCount;
    std::optional<CElectronicsType> electronicsType;
    CAppStyle appStyle;
    CEnvelopeToF envToFMethod;
    const char* configFileExtension;
    const char* configFileFilter;
    bool hasDisableTempComp;
    bool hasSpecialFeatures;
    // SetGainList fills the eight gain names.
    bool gainNames;
    // GetGainLength is 8 and GetGainLevel names a gain index.
    bool gainLevels;
    TEraseRule eraseSettings;
    TEraseRule eraseUserSettings;
};

namespace LinkConstants {

// The file-dialog filters of configFileFilter.
inline constexpr const char* FilterSS3First =
    "Kiv3.3 Sensor Specification File|*.SS3|Sensor Specification File|*.SSF|Binary Configuration File|*.BCF|All "
    "Files|*.*";
inline constexpr const char* FilterSSFFirst =
    "Sensor Specification File|*.SSF|Kiv3.3 Sensor Specification File|*.SS3|Binary Configuration File|*.BCF|All "
    "Files|*.*";

inline constexpr TLinkConstants Kiv3_3{
    .linkID = "LumettoKiv3_3Link",
    .boardType = CBoardType::bd836_001,
    .cableID = "VS836-001 Lumetto",
    .boardName = "Lumetto",
    .boardCode = "VS836-001",
    .loadIdentifier = nullptr,
    .loadFailureFirst = "Could not create Kiv3.3 connexion object <",
    .loadFailureSecond = "No connexion possible",
    .unloadText = "Unloading Kiv3_3 driver",
    .reportsDllVersion = true,
    .swFeatures = 0x06F2FE58,
    .hwFeatures = 0x593E5,
    .isKiv3_3 = true,
    .startupTimeout_ms = 25000,
    .numberOfPins = 2,
    .pinNames = {"Pin 7 (NPN)", "Pin 6 (PNP)", nullptr},
    .maxPulseFrequency = 1000,
    .pingGranularityMhz = 40.0,
    .pingOutput = CPingOutputType::pt1Resistor,
    .promSectorCount = 16,
    .electronicsType = CElectronicsType::etdsPIC,
    .appStyle = CAppStyle::asOSBased,
    .envToFMethod = CEnvelopeToF::etDifference,
    .configFileExtension = "SS3",
    .configFileFilter = FilterSS3First,
    .hasDisableTempComp = true,
    .hasSpecialFeatures = true,
    .gainNames = true,
    .gainLevels = true,
    .eraseSettings = {CEraseKind::ekSector, 15, " to erase settings (sector 0,15). Response:"},
    .eraseUserSettings = {CEraseKind::ekSector, 14, " to erase setings (EEProm,14). Response:"},
};

// The Kiv3_2_25 link adds to its words and special features with the
// board's application version; the row holds the unconditional part.
inline constexpr TLinkConstants Kiv3_2_25{
    .linkID = "Lumetto3_2_25Link",
    .boardType = CBoardType::bd836_001,
    .cableID = "VS836-001 Lumetto",
    .boardName = "Lumetto",
    .boardCode = "VS836-001",
    .loadIdentifier = "VS836-001 Lumetto",
    .loadFailureFirst = "Could not create Kiv3.2.25 connexion object <",
    .loadFailureSecond = "No connexion possible",
    .unloadText = "Unloading Kiv3_2_25 driver",
    .reportsDllVersion = true,
    .swFeatures = 0x525E40,
    .hwFeatures = 0x583E5,
    .isKiv3_3 = false,
    .startupTimeout_ms = 6000,
    .numberOfPins = 2,
    .pinNames = {"Pin 7 (NPN)", "Pin 6 (PNP)", nullptr},
    .maxPulseFrequency = 1000,
    .pingGranularityMhz = 40.0,
    .pingOutput = CPingOutputType::pt1Resistor,
    .promSectorCount = 16,
    .electronicsType = CElectronicsType::etdsPIC,
    .appStyle = CAppStyle::asOSBased,
    .envToFMethod = CEnvelopeToF::etDifference,
    .configFileExtension = "SSF",
    .configFileFilter = FilterSSFFirst,
    .hasDisableTempComp = false,
    .hasSpecialFeatures = false,
    .gainNames = true,
    .gainLevels = false,
    .eraseSettings = {CEraseKind::ekSector, 15, " to erase settings (sector 0,15). Response:"},
    .eraseUserSettings = {CEraseKind::ekSector, 14, " to erase settings (EEProm,14). Response:"},
};

// The Dorvex link logs before its settings erase and answers its own
// sampling rates.
inline constexpr TLinkConstants Dorvex{
    .linkID = "DorvexLink",
    .boardType = CBoardType::bd836_361,
    .cableID = "VS836-361 Dorvex",
    .boardName = "Dorvex",
    .boardCode = "VS836-361",
    .loadIdentifier = "VS836-361 Dorvex",
    .loadFailureFirst = "Could not create Kiv3.2M connexion object <",
    .loadFailureSecond = "No connexion possible",
    .unloadText = "Unloading Kiv3_2M driver",
    .reportsDllVersion = false,
    .swFeatures = 0x43976D,
    .hwFeatures = 0x11EC5,
    .isKiv3_3 = false,
    .startupTimeout_ms = 20000,
    .numberOfPins = 3,
    .pinNames = {"Pin 8 Black (NPN)", "Pin 7 White (PNP)", "Pin 6 Yellow (NPN)"},
    .maxPulseFrequency = 10000,
    .pingGranularityMhz = 12.0,
    .pingOutput = CPingOutputType::pt3Resistor,
    .promSectorCount = 32,
    .electronicsType = CElectronicsType::etdsPIC,
    .appStyle = CAppStyle::asOSBased,
    .envToFMethod = CEnvelopeToF::etDifference,
    .configFileExtension = ".SSF",
    .configFileFilter = FilterSSFFirst,
    .hasDisableTempComp = false,
    .hasSpecialFeatures = false,
    .gainNames = true,
    .gainLevels = false,
    .eraseSettings = {CEraseKind::ekSector, 31, " to erase settings (EEProm,31). Response:"},
    .eraseUserSettings = {CEraseKind::ekSector, 30, " to erase user settings (EEProm,30). Response:"},
};

inline constexpr TLinkConstants ProcessLumetto{
    .linkID = "Process Lumetto Link",
    .boardType = CBoardType::bd836_052,
    .cableID = "VS836-052 Process Lumetto",
    .boardName = "Process Lumetto",
    .boardCode = "VS836-052",
    .loadIdentifier = nullptr,
    .loadFailureFirst = nullptr,
    .loadFailureSecond = nullptr,
    .unloadText = "Unloading ProcessLumetto driver",
    .reportsDllVersion = true,
    .swFeatures = 0x525EC0,
    .hwFeatures = 0x493E4,
    .isKiv3_3 = false,
    .startupTimeout_ms = 6000,
    .numberOfPins = 2,
    .pinNames = {"Black (NPN)", "White (PNP)", nullptr},
    .maxPulseFrequency = std::nullopt,
    .pingGranularityMhz = 40.0,
    .pingOutput = CPingOutputType::pt1Resistor,
    .promSectorCount = 16,
    .electronicsType = CElectronicsType::etdsPIC,
    .appStyle = CAppStyle::asOSBased,
    .envToFMethod = CEnvelopeToF::etDifference,
    .configFileExtension = ".SS3",
    .configFileFilter = nullptr,
    .hasDisableTempComp = false,
    .hasSpecialFeatures = false,
    .gainNames = false,
    .gainLevels = false,
    .eraseSettings = {CEraseKind::ekAtOnce, 0, nullptr},
    .eraseUserSettings = {CEraseKind::ekAtOnce, 0, nullptr},
};

// The Tessiq link answers board type 9, its load identifier and its
// features from its display model and firmware; the row holds the model
// without display and no software features.
inline constexpr TLinkConstants TessiqLink{
    .linkID = "TessiqLinkLink",
    .boardType = CBoardType::bd836_900,
    .cableID = "VS836-900 Tessiq Link",
    .boardName = "Tessiq Link",
    .boardCode = "VS836-900",
    .loadIdentifier = "VS836-900 Tessiq Link",
    .loadFailureFirst = "Could not create TessiqLink connection object <",
    .loadFailureSecond = "No connection possible",
    .unloadText = "Unloading TessiqLink driver",
    .reportsDllVersion = false,
    .swFeatures = 0,
    .hwFeatures = 0x200C8,
    .isKiv3_3 = false,
    .startupTimeout_ms = 5000,
    .numberOfPins = 2,
    .pinNames = {"NPN", "PNP", nullptr},
    .maxPulseFrequency = 5000,
    .pingGranularityMhz = std::nullopt,
    .pingOutput = std::nullopt,
    .promSectorCount = 0,
    .electronicsType = CElectronicsType::etPSoC4,
    .appStyle = CAppStyle::asBootloader,
    .envToFMethod = CEnvelopeToF::etThreshold,
    .configFileExtension = nullptr,
    .configFileFilter = nullptr,
    .hasDisableTempComp = false,
    .hasSpecialFeatures = false,
    .gainNames = false,
    .gainLevels = false,
    .eraseSettings = {CEraseKind::ekDefault, 0, nullptr},
    .eraseUserSettings = {CEraseKind::ekAtOnce, 0, nullptr},
};

}  // namespace LinkConstants

// ---------------------------------------------------------------------------
// Helpers for forwarding

// The characters a library takes for the board's internal serial number:
// the low byte of each character. The board's serial field holds at most
// InternalSerialLength (17) of them before its terminating zero.
inline constexpr std::size_t InternalSerialLength = sizeof(SBoardInfo::chSerialNumber) - 1;
std::string InternalSerialChars(const std::string& serial);

// Calls `send` with the internal serial's characters; a serial that would
// not fit the board's field answers rsWrongSize and sends nothing, rather
// than storing a serial other than the one asked for.
template <class F>
CResponse WithInternalSerial(const std::string& serial, F&& send)
{
    const std::string chars = InternalSerialChars(serial);
    if (chars.size() > InternalSerialLength)
        return CResponse::rsWrongSize;
    return send(chars);
}

// The 8-bit mode of a library's StartApp: 1 to start paused, 0 otherwise.
constexpr std::uint8_t StartAppMode(bool paused)
{
    return paused ? 1 : 0;
}

// Calls `call` with a copy of `record`, so that the library is never handed
// the caller's record (which may be shared state the main thread edits).
template <class R, class F>
CResponse WithCopy(const R& record, F&& call)
{
    const R copy = record;
    return call(copy);
}

// Reads a record from a library into a local one and replaces `target` only
// when the read answered rsOK: a failed or partial read never reaches the
// model. Answers the read's result.
template <class R, class F>
CResponse ReadRecordIfOK(R& target, F&& read)
{
    R local = target;
    const CResponse result = read(local);
    if (result == CResponse::rsOK)
        target = local;
    return result;
}

// ---------------------------------------------------------------------------
// The shared base of the five links

class TMeterLinkFamily : public TMeterLink {
public:
    // `wrapper` is used, never owned (the link factory owns the wrappers);
    // it may be null, and the link then never loads. `constants` must
    // outlive the link (the rows above do).
    TMeterLinkFamily(TLibraryWrapper* wrapper, const std::string& sUSBSerial, const TLinkConstants& constants);
    // Each link's own destructor calls releaseDriver() first, while its
    // handlers and fields still exist. As a last resort this one unloads a
    // library that the link loaded and nobody unloaded.
    ~TMeterLinkFamily() override;

    const TLinkConstants& constants() const { return constants_; }

    // --- The driver's life ---------------------------------------------------

    // False without a wrapper or while the library is being unloaded.
    bool dllLoaded() override;
    // Load(identifier, USBSerial). A failure shows the row's warning with OK
    // and Abort (Abort ends the program, see abortProgram); the answer is
    // dllLoaded. A row without failure texts shows nothing and answers
    // Load's result.
    bool okLoadDriver() override;
    // Only when loaded: posts the row's unload text (colour 128) and unloads,
    // with dllLoaded answering False meanwhile.
    void unloadDriver() override;
    std::uint32_t dllVersion() override;

    // Up to allowedNumberOfRetries + 1 attempts (none when negative), each
    // after a message-pumping wait of waitTime seconds, of erasing the row's
    // sector; True at the first rsOK. Each failure is traced, numbered from 1.
    bool okEraseSettings(std::int32_t allowedNumberOfRetries, float waitTime) override;
    bool okEraseUserSettings(std::int32_t allowedNumberOfRetries, float waitTime) override;

    // --- Answers of the row ---------------------------------------------------

    std::string linkID() override;
    CBoardType BoardType() override;
    std::string CableID() override;
    std::string BoardName() override;
    std::string BoardCode() override;
    TSoftwareFeatures SWFeatures() override;
    THardwareFeatures HWFeatures() override;
    bool isKiv3_3() override;
    std::int32_t startupTimeout_ms() override;
    std::int32_t numberOfPins() override;
    std::string pinName(std::int32_t iPinIndex) override;
    std::int32_t maxPulseFrequency() override;
    double PingGranularityMhz() override;
    CPingOutputType PingOutput() override;
    std::uint16_t promSectorCount() override;
    CElectronicsType ElectronicsType() override;
    CAppStyle AppStyle() override;
    CEnvelopeToF EnvToFMethod() override;
    std::string configFileExtension() override;
    std::string configFileFilter() override;
    bool hasDisableTempComp() override;
    bool hasSpecialFeatures() override;
    void SetGainList(TStrings& Slist) override;
    std::int32_t GetGainLength() override;
    std::string GetGainLevel(std::uint8_t byGainLevel) override;

protected:
    // The identifier Load is given (the row's, else CableID).
    virtual std::string loadIdentifier();
    // Erases one sector of device 0 through the link's wrapper; links whose
    // row erases sectors override it.
    virtual CResponse eraseSector(std::uint8_t sector);

    // disconnectDriver, then unloadDriver: the first thing a link's
    // destructor does. Once it returns no handler of the link runs any more
    // (the wrapper's Unload waits for them), so the link may go.
    void releaseDriver();

    // The four handlers of the link core on the wrapper's shared events, and
    // their removal.
    void bindCommsEvents(TLibraryWrapper& wrapper);
    static void clearCommsEvents(TLibraryWrapper& wrapper);

    // The retry loop behind both erase operations.
    bool eraseWithRetries(const TEraseRule& rule, std::int32_t allowedNumberOfRetries, float waitTime);

    // The wrapper as the family knows it (the link keeps its typed pointer).
    TLibraryWrapper* familyWrapper() const { return wrapper_; }

    // Set only while Unload runs.
    std::atomic<bool> dllUnloading{false};

private:
    TLibraryWrapper* const wrapper_;
    const TLinkConstants& constants_;
    // This link's okLoadDriver loaded the library and no unloadDriver has
    // followed.
    bool loadedHere_ = false;
};
