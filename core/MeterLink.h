// TMeterLink: the abstract link to the one connected meter, and the link
// core's class-level state that the rest of the program reads through it.
//
// Each meter family has its own subclass (core/links/); the rest of the
// program reaches the meter only through the current link's virtual
// operations and the class-level operations and state below:
//
//     if (TMeterLink::valid()) ...
//     std::string sError;
//     if (!TMeterLink::okRetrieveUserSettings(sError)) show(sError);
//     TMeterLink::userSettings.Display.Units = CUnitType::utcc;
//     TMeterLink::okSendUserSettings(false, sError);
//     SFlowInfo info = TMeterLink::flowInfo();
//
// Class-level state lives in one TLinkCore object made once for the whole
// program (constant-initialised, so it exists before any other static
// initialiser runs); the static members of TMeterLink are references to its
// fields, so `TMeterLink::userSettings` and `TMeterLink::link` read like the
// fields they stand for.
//
// Threads. The communication libraries call back on threads of their own,
// and the handlers here (CommsConnect ... CommsOSStatusEx) run there. The
// records those handlers write - the OS status, the latest measurement and
// flow frame, the message texts, the serial texts - sit behind one lock and
// are only reached through the copy-out readers (osStatus(), flowInfo(),
// latestMeasurementCopy(), lastMessage(), driverMessage()...) and the
// writers (storeOSStatus(), writeLatestMeasurement()...), so no reader ever
// sees a half-written record. The flags that cross threads are atomics.
// userSettings, pulseInputLinearisation, the meter memory, link, units and
// rates belong to the main thread.
#pragma once

#include "core/DqtUtils.h"
#include "core/FirmwareRecords.h"
#include "core/GlobalTypes.h"
#include "core/IniFile.h"
#include "core/LinkGate.h"
#include "core/ListenerBus.h"
#include "core/MeterFeatures.h"
#include "core/MeterMemory.h"
#include "core/MeterRecords.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class TConfigAccess;
class TLibraryWrapper;
class TMeterClaim;
class TMeterLink;

// ---------------------------------------------------------------------------
// Small vocabulary of the link interface

// TColor and the named colours (clBlack, clBtnFace) come with core/Palette.h.

// A text list filled by the link (gain names, block names).
using TStrings = std::vector<std::string>;
// A progress line for a status panel.
using TMessageProc = std::function<void(const std::string&)>;
// Called between the steps of a long operation (the caller's message pump).
using TProcedure = std::function<void()>;

// The byte sent to the interface system's message pipe.
enum class CSystemCommand : std::uint8_t {
    scUseTransitionID,     // after a driver has been loaded
    scIgnoreTransitionID,
    scShowDebugMessages,
    scHideDebugMessages,
};

// The exception of an operation that a meter family lacks (and of other
// misuse of a link); its message is shown to the operator as it stands.
class EMeterLinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A user settings file that could not be written (or read before writing).
class EFCreateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// FPGA flash operations of a link (only the Dorvex link has them)

class TFPGAmethods {
public:
    virtual ~TFPGAmethods() = default;

    virtual CResponse GetFPGAFileStatus(std::uint8_t byMode, SFPGAFileHeader& FPGAInfo) = 0;
    virtual CResponse SetFPGAFileStatus(const SFPGAFileHeader& Header) = 0;
    virtual CResponse EraseFPGAImage(std::uint8_t bySize, TMessageProc StatusPanel,
                                     TProcedure backgroundProcess) = 0;
    virtual CResponse RetrieveFPGAImage(std::uint16_t& wResult) = 0;
    virtual CResponse GetFPGAStatus(SFPGAInfo& FPGAInfo) = 0;
    virtual std::uint16_t FPGASectorCount() = 0;
    virtual std::uint16_t FPGAPageCount() = 0;
};

// ---------------------------------------------------------------------------
// Power cycle of the cable's USB port

// What CyclePort needs of the FTDI driver: open the cable, cycle its port
// (the port is closed afterwards). The FTDI driver wrapper provides it.
class TUSBPortCycler {
public:
    virtual ~TUSBPortCycler() = default;
    virtual bool OpenUSB(std::uint16_t wVID, std::uint16_t wPID, const std::string& sDeviceDescription,
                         const std::string& sSerial) = 0;
    virtual bool CyclePort() = 0;
};

// Makes a fresh driver object for one power cycle (null when none can be
// made); set with TMeterLink::setPortCyclerFactory.
using TPortCyclerFactory = std::unique_ptr<TUSBPortCycler> (*)();

// ---------------------------------------------------------------------------
// Shared records, as copied out

struct TMeterMessage {
    std::string text;
    std::uint8_t code = 0;
};

struct TDriverMessage {
    std::string text;
    TColor colour = clBlack;
};

// The units of the settings last exchanged with the meter (or loaded), as
// the flow handlers need them to build a display record on their thread.
struct TLCDUnits {
    bool hasUnit = true;
    CUnitType unitType = CUnitType::utLtr;
    std::uint8_t unitCode = 5;  // the display's unit legend code
    bool hasRate = true;
    CRatePer rateType = CRatePer::rtSecond;
    std::uint8_t rateCode = 3;  // the display's rate legend code
    float rateMultiplier = 1.0f;
};

// The current link's pointer. The main thread sets it (the link factory, a
// disconnect); listeners on a library's thread look at it too (whether
// there is a link, which one): it is read and written whole, and it is
// used as the plain pointer it holds.
class TCurrentLink {
public:
    constexpr TCurrentLink() = default;
    TCurrentLink(const TCurrentLink&) = delete;
    TCurrentLink& operator=(const TCurrentLink&) = delete;

    TCurrentLink& operator=(TMeterLink* link)
    {
        link_.store(link);
        return *this;
    }
    TMeterLink* get() const { return link_.load(); }
    operator TMeterLink*() const { return get(); }
    TMeterLink* operator->() const { return get(); }

private:
    std::atomic<TMeterLink*> link_{nullptr};
};

// What a read gave back of the settings an output test left due: `tried`
// whether it gave any back, `ok` whether the meter took them, `error` the
// reason when not.
struct TGiveBackOutcome {
    bool tried = false;
    bool ok = false;
    std::string error;
    // What the meter had kept of the test for good (a meter that stores
    // what it is sent), in words; empty otherwise.
    std::string kept;
};

// An output test cut on a meter that stores what it is sent: the meter
// keeps the test's analogue mode in its permanent memory until it is given
// back the mode it held before.
struct TOutputTestLeft {
    TMeterKey meter;
    CAnalogMode test = CAnalogMode::anNone;
    CAnalogMode before = CAnalogMode::anNone;
    // Kept by an earlier run's close and not met since: the meter on that
    // cable now may be another one, and the test long over.
    bool earlierRun = false;
};

// The values of userSettingsState: how the shared settings record compares
// with the meter. A byte, as it is kept and compared.
inline constexpr std::uint8_t ssNotConnected = 0;   // no meter connected: nothing to compare with
inline constexpr std::uint8_t ssReadFailed = 1;     // the meter's settings could not be read: shown as differing
inline constexpr std::uint8_t ssMatchesRAM = 2;     // sent to the meter's RAM, not stored: a restart loses them
inline constexpr std::uint8_t ssMatchesStored = 3;  // the same as the meter's non-volatile memory: nothing to lose
inline constexpr std::uint8_t ssDiffers = 4;        // edited or loaded and not sent, or not read yet

// ---------------------------------------------------------------------------
// The link core: one object for the whole program

class TLinkCore {
public:
    constexpr TLinkCore() = default;
    TLinkCore(const TLinkCore&) = delete;
    TLinkCore& operator=(const TLinkCore&) = delete;

    // The current link, null when there is none. Set and freed by the link
    // factory and the main window only; not owned here.
    TCurrentLink link;
    std::atomic<bool> connected{false};
    std::atomic<bool> osStatusValid{false};
    std::atomic<bool> enableDisableASCII{false};
    std::atomic<bool> portCycling{false};
    // How the shared settings record compares with the meter: one of the
    // ss... values below.
    std::atomic<std::uint8_t> userSettingsState{0};
    std::atomic<std::uint8_t> appMessageKind{0};
    std::atomic<void*> ZNStoreData{nullptr};
    // Counts connections and disconnections: work meant for one connection
    // compares it before it reaches the meter.
    std::atomic<std::uint32_t> linkGeneration{0};
    // A read of the connected meter's settings has been tried since it
    // connected (whether or not it succeeded).
    std::atomic<bool> settingsReadTried{false};
    // The linkGeneration of the last read whose settings agreed with what
    // is remembered of the meter (or began its record): what the table
    // says of the meter now connected is trusted only with a read of this
    // connection.
    std::atomic<std::uint32_t> confirmedGeneration{0};

    SUserConfig userSettings{};
    SAdjustment pulseInputLinearisation{};
    std::vector<std::unique_ptr<TUnit>> units;
    std::vector<std::unique_ptr<TRate>> rates;

private:
    friend class TMeterLink;

    // Guards every field below.
    std::mutex shared;
    SOSStatus OSStatus{};
    SMeasurementExt latestMeasurement{};
    // Counts the flow frames stored (setFlowInfo); a measurement, whose
    // flow part repeats the meter's last frame, does not count.
    std::uint64_t flowFrameNumber = 0;
    // The linkGeneration in which the latest frame was stored.
    std::uint32_t flowFrameConnection = 0;
    TMeterMessage lastMessage;
    TDriverMessage driverMessage;
    std::string USBSerial;
    std::string connectSerial;
    TLCDUnits lcdUnits;
    TPortCyclerFactory portCyclerFactory = nullptr;
    // What the program knows of each meter's two copies of its settings,
    // kept for every meter met in this run (the meter keeps its RAM while
    // only its cable is let go). Main thread only.
    TMeterMemory meterMemory;
    // What the last read gave back after an output test. Main thread only.
    TGiveBackOutcome giveBackOutcome;
    // The meter's PIN word as the program last saw it: read from the meter,
    // or sent to it; known only for the connection of pinWordGeneration. A
    // send that finds another word on the meter has met a PIN (or lock
    // bits) set from elsewhere. Main thread only.
    std::uint16_t pinWordSeen = 0;
    std::uint32_t pinWordGeneration = 0xFFFFFFFFu;
    // The operator's own PIN change is being sent (TPinChange), made
    // against the word the record held when it began.
    bool pinWordChosen = false;
    std::uint16_t pinChangeFrom = 0;
    // The meter held another word: no send of this change goes.
    bool pinChangeRefused = false;
    // A send met a PIN word set from elsewhere since the windows last
    // showed the PIN state (takePinWordChanged).
    bool pinWordChanged = false;
};

// ---------------------------------------------------------------------------
// The meter link

class TMeterLink : public TListenerBus {
public:
    // Stores sUSBSerial as the interface serial, zeroes the shared
    // measurement and clears the connected and OS-status-valid flags.
    explicit TMeterLink(const std::string& sUSBSerial);
    virtual ~TMeterLink();
    TMeterLink(const TMeterLink&) = delete;
    TMeterLink& operator=(const TMeterLink&) = delete;

    // The link's FPGA operations; null when the meter has no FPGA flash.
    // Owned by the link.
    std::unique_ptr<TFPGAmethods> fpga;

    // The one gate to this meter: while an operation owns it, no other
    // command that changes the meter reaches it (see core/LinkGate.h).
    // The library wrapper asks it before every call.
    TLinkGate gate;

    // --- The virtual operations, in slot order ------------------------------
    // The defaults are what a link inherits when it does not override one;
    // those that raise throw EMeterLinkError with the text shown.

    virtual CResponse SetDebugOptions(std::uint16_t wOption);            // raises
    virtual TConfigAccess* oConfiguration();                             // raises
    virtual std::string linkID();                                        // "Un-overriden link type"
    virtual bool isKiv3_3();                                             // false
    virtual std::int32_t startupTimeout_ms();                            // 6000
    virtual std::string pinName(std::int32_t iPinIndex);                 // "Unknown pin"
    virtual TColor PinColour(std::int32_t iPinIndex);                    // clBtnFace
    virtual TColor PinTextColour(std::int32_t iPinIndex, bool bStrong);  // black
    virtual TColor AnalogColour(CAnalogMode Mode);                       // clBtnFace
    virtual TColor AnalogFontColour(CAnalogMode Mode);                   // $C0C0C0 for anNone, else black
    virtual CResponse GetDateTimeToSDT(SDateTime& SDT);                  // raises
    virtual CResponse SetDateTimeFromSDT(SDateTime DateTime);            // raises
    virtual void SetGainList(TStrings& Slist);                           // clears the list
    virtual bool CheckConfiguration();                                   // raises
    virtual CResponse RetrieveConfiguration();                           // raises
    virtual CResponse SendConfiguration();                               // raises
    virtual CResponse StoreConfiguration();                              // raises
    virtual bool dllLoaded();                                            // false
    virtual bool okLoadDriver();      // sends scUseTransitionID, then raises
    virtual void connectDriver();     // raises
    virtual void disconnectDriver();  // clears the connected flag; never raises
    virtual void unloadDriver();      // raises
    virtual std::uint32_t dllVersion();                                  // 0
    virtual TSoftwareFeatures SWFeatures();                              // empty
    virtual THardwareFeatures HWFeatures();                              // empty
    virtual std::string samplingRates();  // "500kHz", "1MHz", "2MHz" joined by #13
    virtual bool hasDisableTempComp();                                   // false
    virtual bool hasSpecialFeatures();                                   // false
    virtual void closeComms();                                           // nothing; never raises
    virtual void openComms();                                            // raises
    virtual CResponse SetDisplayOptions(std::uint8_t byOption);          // raises
    virtual CResponse ReadMemory(const SMemoryBlockHeader& Header, SByteData& Data);  // raises
    virtual CResponse WriteMemory(const SMemoryBlock& Block);            // raises
    virtual CResponse EraseApp();                                        // raises
    virtual void StartApp(bool paused);                                  // raises
    virtual CResponse StopApp();                                         // raises
    virtual CResponse GetAppInfoEx(SAppHeaderEx& AppHeader);             // raises
    virtual CResponse SetAppMode(std::uint8_t byMode);                   // raises
    virtual CResponse AppKeyPress(CKeyCode Key);                         // raises
    // AppKeyPress reaches the meter (the link forwards it), so the display
    // keys can be offered.
    virtual bool canPressKeys() const { return false; }
    // The meter stores whatever it is sent: its RAM never holds settings
    // that are not stored. By default the meters that keep their settings
    // in non-volatile memory only.
    virtual bool sendAlsoStores();
    virtual CResponse ProgramFlashPage(const SProgramPage& Page);        // raises
    virtual CResponse ProgramAppPage(const SProgramPageDW& AppPage);     // raises
    virtual void resetCBXSystem();                                       // raises
    virtual bool okEraseSettings(std::int32_t allowedNumberOfRetries, float waitTime);      // raises
    virtual bool okEraseUserSettings(std::int32_t allowedNumberOfRetries, float waitTime);  // raises
    virtual CResponse SetLinearisation(const SAdjustment& Linearise);    // raises
    virtual CResponse GetLinearisation(SAdjustment& Linearise);          // raises
    virtual CResponse StoreLinearisation(const SAdjustment& Linearise);  // raises
    virtual CEnvelopeToF EnvToFMethod();                                 // etThreshold
    virtual CResponse NullCommand();                                     // raises
    virtual CResponse Configure(std::uint8_t byAction);                  // raises
    virtual CResponse ResetTotal();                                      // raises
    virtual CResponse StartBatch(float fAmount);                         // raises
    virtual CResponse StopBatch();                                       // raises
    virtual CResponse SetUserConfiguration(const SUserConfig& UserConfig);    // raises
    virtual CResponse StoreUserConfiguration(const SUserConfig& UserConfig);  // raises
    virtual CResponse RetrieveUserConfiguration(SUserConfig& UserConfig);     // raises
    virtual CResponse EraseExtended();                                   // raises
    virtual CResponse ProgramExtended(const SProgramPageDW& Page);       // raises
    virtual CResponse ReadExtended(const SMemoryBlockHeader& Header, SByteData& Data);  // raises
    virtual CResponse CheckExtended(std::uint16_t& wCRC);                // raises
    virtual CResponse SetVectorIndex(std::uint8_t byIndex);              // raises
    virtual CResponse ProgramOS(std::uint16_t wCRC);                     // raises
    virtual CResponse TestOutputs(const STestValues& Values);            // raises
    virtual CResponse RequestCheck(std::uint8_t byGain);                 // raises
    virtual CResponse ZeroNullMode(std::uint8_t byMode, std::uint8_t byBlockAcc);  // raises
    virtual CResponse SetInternalSerialNumber(const std::string& serial);          // raises
    virtual std::uint16_t captureSettingsSubsetOffset();                 // 0
    virtual CBoardType BoardType();                                      // raises
    // BoardType of `link`; bdUnknown for none or a link that cannot name
    // its board (it raises).
    static CBoardType boardTypeOf(TMeterLink* link);
    virtual std::string CableID();                                       // raises
    virtual std::string BoardName();                                     // raises
    virtual std::string BoardCode();                                     // raises
    virtual std::string sFPGAVer();                                      // "-"
    virtual std::string configFileExtension();                           // raises
    virtual std::string configFileFilter();                              // raises
    virtual CElectronicsType ElectronicsType();                          // raises
    virtual CPingOutputType PingOutput();                                // raises
    virtual double PingGranularityMhz();                                 // raises
    virtual std::int32_t numberOfPins();                                 // 0
    virtual double PhaseFloat16Scale();                                  // 4.0
    virtual std::uint16_t promSectorCount();                             // 0
    virtual CAppStyle AppStyle();                                        // asOSBased
    // 0.0 for a negative index; otherwise entry iIndex of the link's own
    // gain list (SetGainList) as a number (bad text 0.0), 0.0 past its end.
    virtual float GainValueFromIndex(std::int32_t iIndex);
    virtual std::int32_t GetGainLength();                                // raises
    virtual std::string GetGainLevel(std::uint8_t byGainLevel);          // raises
    virtual CResponse setTotalAccumulatedFlow(double value);             // raises
    virtual std::int32_t maxPulseFrequency();                            // raises
    virtual float maxFlowSetPoint();                                     // 0.0
    virtual float minkFInput();                                          // 0.0
    virtual std::int32_t getNumberOfPulseInputResponseTimes();           // 0
    virtual std::string getPulseInputResponseTime(std::int32_t index);   // ""
    virtual std::int32_t getPulseInputResponseTimeIndex();               // 0
    virtual void setPulseInputResponseTime(std::int32_t index);          // nothing

    // --- Instance helpers built on the virtual operations -------------------

    bool hasSW(SoftwareFeatures feature) { return SWFeatures().Contains(feature); }
    bool hasHW(HardwareFeatures feature) { return HWFeatures().Contains(feature); }

    // The meter clock as a date and time; the result is GetDateTimeToSDT's.
    CResponse GetDateTime(TDateTime& DateTime);
    CResponse SetDateTime(TDateTime DateTime);
    // 150, 100, 25, 48, 26 whatever the link.
    SCaptureSettings GetCaptureSettings();
    // The nine block names, after clearing the list.
    void SetBlockList(TStrings& Slist);

    // Version and identity texts of this link's board (read the OS status).
    std::string sBoardAppVer();
    std::string sBoardOSVer();
    // With hasInternalSerial the board's own serial (waiting up to 2 s for a
    // first status), else the interface cable's serial.
    std::string sCanonicalSerialNumber();
    // The application runs (and, with an FPGA, the FPGA is configured).
    bool UpAndRunning();
    // Connected, and the link's CheckConfiguration answers False. Never
    // raises: a link whose check raises (none offered) answers as for False.
    bool okRetrieveConfiguration();
    // Power-cycles the cable's USB port through the FTDI driver (see
    // setPortCyclerFactory); failures become driver messages and log lines.
    void CyclePort();

    // --- Communication event handlers ---------------------------------------
    // Bound by every link to its wrapper's events (core/drivers), which the
    // wrapper raises on its library's thread, e.g.
    //     dll->OnConnect.Bind<TMeterLink>(this, &TMeterLink::CommsConnect);
    //     dll->OnDisconnect.Bind<TMeterLink>(this, &TMeterLink::CommsDisconnect);
    //     dll->OnMessage.Bind<TMeterLink>(this, &TMeterLink::CommsMessage);
    //     dll->OnSysMessage.Bind<TMeterLink>(this, &TMeterLink::CommsSysMessage);
    //     dll->OnOSStatusEx.Bind<TMeterLink>(this, &TMeterLink::CommsOSStatusEx);
    // oSender is the wrapper; none of them uses it. They never raise on
    // ordinary input.

    void CommsConnect(TLibraryWrapper* oSender, const std::string& sSerial);
    void CommsDisconnect(TLibraryWrapper* oSender);
    void CommsMessage(TLibraryWrapper* oSender, std::uint8_t byCode, std::uint16_t wSize,
                      const std::string& sStream);
    void CommsSysMessage(TLibraryWrapper* oSender, const std::string& sMessage);
    void CommsOSStatusEx(TLibraryWrapper* oSender, const SSysStatusEx& ExStatus);

    // ====================================================================
    // Class-level state (references into the one TLinkCore)

    static TLinkCore& core();

    static TCurrentLink& link;
    static std::atomic<bool>& connected;
    static std::atomic<bool>& osStatusValid;
    static std::atomic<bool>& enableDisableASCII;
    static std::atomic<bool>& portCycling;
    static std::atomic<std::uint8_t>& userSettingsState;
    static std::atomic<std::uint8_t>& appMessageKind;
    static std::atomic<void*>& ZNStoreData;
    static SUserConfig& userSettings;
    static SAdjustment& pulseInputLinearisation;
    static std::vector<std::unique_ptr<TUnit>>& units;
    static std::vector<std::unique_ptr<TRate>>& rates;

    // --- Life of the link core ----------------------------------------------

    // At program start, before any window: no link, flags cleared, the
    // listener lists made, the unit and rate tables made.
    static void initialise();
    // At program end: listeners removed (no notification reaches a window
    // any more), the current link's driver disconnected and unloaded (no
    // callback of it runs any more), then the tables freed.
    static void cleanup();
    // Disconnects and unloads the current link's driver (the link object is
    // not freed), zeroes the OS status and sets the settings state to 0.
    static void disconnectLink();
    // Gives the meter back its text protocol when the link controls it.
    static void enableASCIIComms();
    // A current link exists, its library is loaded and the meter connected.
    static bool valid();

    // --- Shared records: copy-out readers (any thread) -----------------------

    static SOSStatus osStatus();
    // The first 166 bytes of the latest measurement.
    static SFlowInfo flowInfo();
    // The same, with the number of the flow frame it came from: an
    // nFlowInfo that brought no new frame (a measurement's) answers the
    // number of the frame before it.
    static SFlowInfo flowInfo(std::uint64_t& frameNumber);
    // The same, with the connection (linkGeneration) the frame was stored
    // in, read together with it: a connection that begins or ends between
    // the frame and its reader does not claim it.
    static SFlowInfo flowInfo(std::uint64_t& frameNumber, std::uint32_t& connection);
    static SMeasurementExt latestMeasurementCopy();
    static TMeterMessage lastMessage();
    // A driver line shown by the communications panel marks the last meter
    // message as read over (code 255).
    static void setLastMessageCode(std::uint8_t code);
    static TDriverMessage driverMessage();
    static std::string USBSerial();
    static std::string connectSerial();
    // Runs `read` on the shared measurement with the lock held and answers
    // its result: for readers that need a part and not an 8.5 KB copy. Keep
    // it short; never notify or wait from inside.
    template <class F>
    static auto readLatestMeasurement(F&& read)
    {
        std::lock_guard<std::mutex> guard(core().shared);
        return read(static_cast<const SMeasurementExt&>(core().latestMeasurement));
    }

    // --- Shared records: writers (the links' handlers, any thread) ----------

    // Runs `write` on the shared measurement with the lock held: the links
    // convert their library's record straight into it, e.g.
    //     TMeterLink::writeLatestMeasurement([&](SMeasurementExt& m) { m.Info = frame; ... });
    //     TMeterLink::notifyListeners(nFlowInfo);
    // Keep it short; never notify or wait from inside.
    template <class F>
    static void writeLatestMeasurement(F&& write)
    {
        std::lock_guard<std::mutex> guard(core().shared);
        write(core().latestMeasurement);
    }
    static void setFlowInfo(const SFlowInfo& info);
    // Frames a link received and could not keep: their numbers are taken
    // without a frame, so that readers who count by number see the gap.
    static void skipFlowFrames(std::uint64_t count);
    static void setLatestMeasurement(const SMeasurementExt& measurement);
    static void clearLatestMeasurement();
    // Stores a status and sets osStatusValid.
    static void storeOSStatus(const SOSStatus& status);
    // The OS status held for an older library's extended status.
    static SOSStatus statusFromEx(const SSysStatusEx& ExStatus);
    static void storeStatusEx(const SSysStatusEx& ExStatus);
    // driverMessage := (text, colour), then nDriverMessage.
    static void postDriverMessage(const std::string& text, TColor colour);
    // driverMessage := (text, colour) without a notification (the Hardware
    // Control window pairs it with appMessageKind).
    static void setDriverMessage(const std::string& text, TColor colour);

    // --- Identity and version helpers (read the OS status) ------------------

    static CAppStatus appStatus();
    static bool UseEncryption();
    static std::uint16_t BoardAppVer();
    static std::uint16_t HardwareID();
    static std::string sBoardIssue();
    static std::string GetInternalSerialNumber();
    static bool isInTestMode();
    static constexpr std::uint32_t applicationCodeBase = 0x8000;
    // The number a valid application header holds in dwValidation; the
    // meters (and the simulated meter) accept a header only with it.
    static constexpr std::uint32_t applicationValidation = 0x5641524Eu;

    // --- Units and rates (read userSettings; main thread) --------------------

    static TUnit* getCurrentUnit();
    static TRate* GetCurrentRate();
    static float unitsPerLitre();
    static float rateMultiplier();
    static std::string sUnitName();
    static std::string sUnitAbbreviation();
    static std::string sRateAbbreviation();
    static double getTotalFlow();

    // --- System commands, display record, power cycle -----------------------

    // Sends the command byte to the interface system's message pipe; False
    // (nothing sent) when no pipe listens.
    static bool SysCommand(CSystemCommand command);
    // Builds the display record of the shared flow frame for meters that
    // send none (on the handler's thread), with the units of the settings
    // last exchanged with the meter or loaded (publishDisplayUnits).
    static void synthesizeLCD();
    // The same for a frame the caller holds.
    static void synthesizeLCD(SFlowInfo& Info);
    // Takes the units of userSettings for synthesizeLCD; the settings
    // exchange and the file readers call it, other code after it changed
    // the units without sending them.
    static void publishDisplayUnits();
    // The FTDI driver's factory for CyclePort; null: no driver, the power
    // cycle reports "Failed to connect USB to cycle port".
    static void setPortCyclerFactory(TPortCyclerFactory factory);

    // --- User settings exchange ---------------------------------------------

    // Reads the meter's settings (and its pulse-input table when it keeps one
    // apart) into the shared records; a failed read, a bad checksum or a
    // failed table read leaves both records as they were.
    static bool okRetrieveUserSettings(std::string& sError);
    // Sends the shared settings to the meter's RAM (bStore false) or stores
    // them in its non-volatile memory (bStore true). With a link whose send
    // also stores (sendAlsoStores), a successful send is a store: ssMatchesStored,
    // and RAM is never marked as holding unstored settings. Without a valid link:
    // False, sError "Unknown", state unchanged. Before the connection has
    // tried to read the settings: False, sError SettingsNotReadText, nothing
    // sent. A failed read counts as tried, so that a meter whose settings
    // cannot be read can be given new ones.
    static bool okSendUserSettings(bool bStore, std::string& sError);
    static constexpr const char* SettingsNotReadText = "Not sent: settings not read yet";
    // While another operation owns the meter (its gate) a send or store is
    // held back: False with this text, and the state ssDiffers (the shared
    // copy holds what the meter does not yet), with nothing else done. The
    // held send belongs to the meter connected when it was held (a
    // TMeterClaim): when the operation ends, it goes to that meter only
    // (nothing goes when another is behind the link, or none), the meter's
    // settings are read again, and the shared ones go (sent, or stored when
    // a store was held) only if they still differ; otherwise the state is
    // what the meter's copies hold. The driver message says which way it
    // went; the program's hook (setBeforeHeldSend) runs just before the
    // held send changes the meter.
    static constexpr const char* SettingsHeldBackText =
        "Not sent yet: a firmware transfer or output test owns the meter. The settings go when it ends, "
        "if the meter's settings still differ";
    // What became of a held send, said first: the end of a long text is
    // the part a narrow status panel cuts.
    static constexpr const char* HeldBackSettingsText = "settings changed during a firmware transfer or output test";
    static std::string heldBackOutcomeText(const std::string& outcome) { return outcome + ": " + HeldBackSettingsText; }
    // A send of the settings now would be held back: another operation
    // owns the meter's link. Nothing is counted or held by asking.
    static bool settingsSendHeldBack();
    // What the program does just before a held send goes to the meter
    // (there, as at every commit of a change, the data log stops). Main
    // thread; null: nothing.
    using TBeforeHeldSend = void (*)();
    static void setBeforeHeldSend(TBeforeHeldSend hook);

    // The meter's PIN word (Advanced.wPassword) rides in every send of the
    // whole record, yet no send changes it but the operator's own PIN
    // change. Only a read shows a PIN set on the meter from elsewhere, so a
    // send first reads the meter's record, and carries the word found there
    // (a read that fails: the word last seen of this meter). A word the
    // program had not seen (a PIN or lock bits set from elsewhere while the
    // meter stayed connected) goes into the shared record as well, and the
    // windows show the PIN state anew (takePinWordChanged); when it locks
    // the settings against the operator (settingsLockedBy), nothing is sent:
    // False with SettingsLockedElsewhereText (the state ssDiffers when the
    // record holds more than the meter does).
    static constexpr const char* SettingsLockedElsewhereText =
        "Not sent: a PIN set on the meter from elsewhere now locks its settings. "
        "Log on with that PIN to change them";
    // The operator's own PIN change, for the sends it makes:
    //     const TMeterLink::TPinChange change;
    //     TMeterLink::userSettings.Advanced.wPassword = wNewPIN;
    //     ... store the settings ...
    // They carry the record's word, but only while the meter still holds
    // the word the record held when the change began (or the new one
    // already): a PIN changed on the meter from elsewhere meanwhile is not
    // overwritten by a change decided without it. Nothing is sent then:
    // False with PinChangedElsewhereText, and the record holds the meter's
    // word.
    class TPinChange {
    public:
        TPinChange();
        ~TPinChange();
        TPinChange(const TPinChange&) = delete;
        TPinChange& operator=(const TPinChange&) = delete;

    private:
        bool outer_;
    };
    static constexpr const char* PinChangedElsewhereText =
        "The meter's PIN was changed from elsewhere since it was read; nothing was sent";
    // Whether a PIN word keeps the operator from changing the settings:
    // the access model's answer (ui/logic/PinAccess.h) for that word. Until
    // one is set, a PIN with its lock bit locks them.
    using TSettingsLockedBy = bool (*)(std::uint16_t pinWord);
    static void setSettingsLockedBy(TSettingsLockedBy lockedBy);
    // A send put a PIN word into the shared record that it did not hold,
    // since the last call (main thread; taken once).
    static bool takePinWordChanged();
    // What became of the last send held back (how it went, then
    // HeldBackSettingsText), announced with nUserSettingsStateChanged; taken once
    // (main thread), empty when there is nothing new.
    static std::string takeHeldBackOutcome();
    // Points with a rate in ascending order of rate (equal rates keep their
    // order), then the empty points (rate 0).
    static void sortPulseInputLinearisation(SAdjustment& table);
    // Every user setting to the default of a settings file without keys;
    // when connected the state becomes ssDiffers.
    static void clearUserSettings();
    // The connected meter's RAM holds settings sent (or perhaps sent, by a
    // send or store that failed) since its last successful store or
    // restart. While it does, a successful read gives ssMatchesRAM, not ssMatchesStored.
    static bool ramHoldsUnstoredSettings();
    // The meter restarted (a reset): its RAM holds its stored settings again.
    static void meterRestarted();
    // The settings last read from, or stored in, the connected meter's
    // non-volatile memory are known, and a read of this connection agreed
    // with what is remembered of it.
    static bool storedSettingsKnown();
    // The settings the program holds (and so the units it shows) come from
    // a read of the meter connected now.
    static bool settingsReadThisConnection();
    // Undo while RAM holds unstored settings: the copy of the meter's
    // non-volatile settings that this program read or stored is put back
    // into the shared records and sent to RAM, so that RAM matches the
    // non-volatile memory again (ssMatchesStored). False, with the reason in
    // sError, when no such copy of the meter now connected is known (nor
    // confirmed by a read since it connected) or the send fails.
    static bool okRestoreStoredUserSettings(std::string& sError);
    // The meter now connected: its cable's serial and its own serial as
    // its status reports it (empty before a status has come, or when it
    // reports none).
    static TMeterKey currentMeter();
    // The connection has tried to read the meter's settings (whether or
    // not the read succeeded).
    static bool settingsReadTried();
    // What is remembered of every meter met in this run, by meter (main
    // thread only). Something else worth keeping per meter lives in its
    // TMeterRecord:
    //     TMeterRecord& mine = TMeterLink::meterMemory().at(TMeterLink::currentMeter());
    // A read that disagrees with the record drops it whole (see
    // TMeterMemory::noteRead).
    static TMeterMemory& meterMemory();
    // Changes with every connection and disconnection.
    static std::uint32_t linkGeneration();
    // What was last put into the connected meter's RAM is its stored copy
    // (an operation gave back the settings it changed): RAM holds nothing
    // unstored, and the state becomes 3 (notified). False, nothing changed,
    // when they differ, or when no read of this connection has confirmed
    // what is remembered of the meter.
    static bool noteRamHoldsStoredSettings();

    // --- Settings to give back after an output test ---------------------------
    // The output test changes the meter's RAM for a while (the analogue mode
    // picked); the record from before it goes back when it ends. It is kept
    // in the tested meter's record, so that it goes back to that meter only
    // and is forgotten with the record when the meter disagrees:
    //     const TOutputTestHold tested = TMeterLink::holdSettingsToGiveBack(userSettings);
    //     ... the test ...
    //     switch (TMeterLink::endOfOutputTest(tested, changed)) ...
    // A test that ends with its meter away leaves them due: the next read of
    // that meter that agrees with its record (okRetrieveUserSettings) sends
    // them to RAM before it tells anyone what it read, so that no window
    // shows the test's settings as the meter's own.

    // The test starts on the meter now connected: `before` is held for it.
    struct TOutputTestHold {
        TMeterKey meter;
        std::uint32_t generation = 0;  // the connection the test began on
    };
    static TOutputTestHold holdSettingsToGiveBack(const SUserConfig& before);
    enum class CGiveBack {
        Nothing,  // the test changed nothing in the meter
        Now,      // the meter tested is connected, and known as itself: the caller gives them back
        Due,      // the meter is away (or another answers): its next read gives them back
        Lost,     // the meter tested answered with other settings since: nothing is given back
    };
    // The test has ended; `changed` whether it changed anything in the meter.
    static CGiveBack endOfOutputTest(const TOutputTestHold& tested, bool changed);
    // True once per test: an output test runs on a meter that stores what
    // it is sent, the test's analogue mode has reached it, and the meter is
    // away. Its pull is told as that of a meter whose RAM held the test's
    // settings (main thread).
    static bool takeOutputTestCutByPull();
    // What the last read gave back of settings that were due (see
    // TGiveBackOutcome). Taken once (main thread).
    static TGiveBackOutcome takeGiveBackOutcome();
    // The meters that stores what they are sent and whose test was cut with
    // them away (their give-back due), with those carried from an earlier
    // run and not met since. The close tells them (outputTestsLeftText)
    // and keeps them for the next run (keepOutputTestsLeft), whose first
    // read of such a meter that still shows the test's mode gives the mode
    // from before back.
    static std::vector<TOutputTestLeft> outputTestsLeft();
    // The close's message about them; empty when there are none.
    static std::string outputTestsLeftText();
    // False when the registry did not keep them (traced): the next run will
    // not give their modes back.
    static bool keepOutputTestsLeft();
    // What the close's message adds when they could not be kept.
    static constexpr const char* OutputTestsNotKeptText =
        "The program's settings could not be written, so its next run will not know of this and will not give "
        "the mode back: set the analogue mode on the meter by hand.";

    // --- User settings file --------------------------------------------------

    static void SaveUserSettingsToMemInifile(TMemIniFile& fIniFile);
    // Writes the settings into the file, keeping its other sections and keys;
    // raises EFCreateError when the file cannot be read or written (the old
    // file is then untouched).
    static void SaveUserSettings(const std::string& sFileName);
    // Read the keys into userSettings and pulseInputLinearisation (missing or
    // bad keys give their defaults); no notification.
    static void getUserSettingsFromFile(const std::string& sFileName);
    static void getUserSettingsFromText(const std::string& sUserSettingsText);
    static void getUserSettingsFromIni(const TMemIniFile& fIniFile);
    static std::string getUserSettingsAsText();

protected:
    [[noreturn]] static void raise(const std::string& text);
    // A read of `meter` agreed with its record: settings an output test
    // left due go back to its RAM now (see holdSettingsToGiveBack).
    static void giveBackDueSettings(const TMeterKey& meter);
    // ... or the mode from before a test an earlier run left in it.
    static void giveBackCarriedMode(const TMeterKey& meter);
    // The held-back send of okSendUserSettings, once the operation that
    // owned the meter has ended: to the meter it was held for only.
    static void sendHeldBackSettings(const TMeterClaim& heldFor);
    // The PIN word a send to `current` carries, put into the shared record
    // (see TPinChange); False, with the reason in sError, when nothing may
    // be sent.
    static bool settlePinWord(TMeterLink& current, std::string& sError);
    // The meter's PIN word as the program saw it just now (a read or a send).
    static void notePinWordSeen(std::uint16_t word);
    static void log(const std::string& text, TColor colour = 0);
};
