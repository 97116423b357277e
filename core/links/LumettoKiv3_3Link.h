// TLumettoKiv3_3Link: the link to the ultrasonic meter (board type 5) whose
// firmware speaks the Kiv3.3 protocol, through the Kiv3_3 wrapper. The same
// board with older firmware needs the Kiv3_2_25 library; the link carries
// the start-up detector that tells the two apart (Kiv3225Detector.h).
//
// What it shares with the other links (constants, driver life, erase
// retries, drop guard) comes from TMeterLinkFamily and its row
// LinkConstants::Kiv3_3.
#pragma once

#include "core/config/ConfigAccess.h"
#include "core/config/Kiv3_3Configuration.h"
#include "core/links/Kiv3225Detector.h"
#include "core/links/MeterLinkFamily.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TKiv3_3;

// The accumulated total of `totalLitres` as the library's 48-bit count of
// millilitres: round(litres x 1000), halves to even, split into its low 32
// bits and the next 16. A total past the range saturates at the largest
// count a flow frame can report (high word $FFFE: $FFFF reads as "no
// total"), a negative one at 0. False for a total that is not a number.
inline constexpr std::uint64_t MaxAccumulatedTotalCount = 0xFFFEFFFFFFFFull;
bool SplitAccumulatedTotal(double totalLitres, std::uint32_t& dwTotalL, std::uint16_t& wTotalU);

class TLumettoKiv3_3Link : public TMeterLinkFamily {
public:
    // `staticdll` is used, never owned; logs "loaded kiv3_3Link".
    TLumettoKiv3_3Link(TKiv3_3* staticdll, const std::string& sUSBSerial);
    ~TLumettoKiv3_3Link() override;

    // The start-up detector (the link factory runs it on board type 5).
    bool shouldChangeToKiv3_2_25Driver(bool defaultToKiv3_3, bool forceDefault);
    TKiv3225Detector& detector() { return detector_; }

    // The guard of the flow and measurement handlers.
    const TDropGuard& flowGuard() const { return processingFlow; }

    // The link factory's run of the detector: the flow frames that come
    // from the start of the detection until the link is the connected one
    // (the factory's connect handling) are kept, in order, and handed on
    // then, so that the connection's first frames reach the listeners as
    // frames of that connection. Frames beyond MaxHeldFlowFrames are not
    // kept: their numbers are skipped (TMeterLink::skipFlowFrames), so that
    // a reader counting by number sees them missing. The detection's own
    // disconnects keep what is held: they are part of the start-up.
    static constexpr std::size_t MaxHeldFlowFrames = 4096;
    void holdFlowFrames();
    // Main thread, after the connect handling: the frames held, stored and
    // notified in order, then the handlers store their frames again
    // themselves (a frame that comes meanwhile waits for the last held one).
    void handOnHeldFlowFrames();

    // --- Driver ---------------------------------------------------------------
    void connectDriver() override;
    void disconnectDriver() override;
    void openComms() override;
    void closeComms() override;

    // --- Forwarded to the wrapper ----------------------------------------------
    CResponse SetDebugOptions(std::uint16_t wOption) override;
    CResponse SetDisplayOptions(std::uint8_t byOption) override;  // raises
    CResponse GetDateTimeToSDT(SDateTime& SDT) override;
    CResponse SetDateTimeFromSDT(SDateTime DateTime) override;
    CResponse ReadMemory(const SMemoryBlockHeader& Header, SByteData& Data) override;
    CResponse WriteMemory(const SMemoryBlock& Block) override;
    CResponse EraseApp() override;
    void StartApp(bool paused) override;
    CResponse StopApp() override;
    CResponse GetAppInfoEx(SAppHeaderEx& AppHeader) override;
    CResponse SetAppMode(std::uint8_t byMode) override;
    CResponse AppKeyPress(CKeyCode Key) override;
    bool canPressKeys() const override { return true; }
    CResponse ProgramFlashPage(const SProgramPage& Page) override;
    CResponse ProgramAppPage(const SProgramPageDW& AppPage) override;
    void resetCBXSystem() override;
    CResponse NullCommand() override;
    CResponse Configure(std::uint8_t byAction) override;
    CResponse ResetTotal() override;  // raises
    CResponse StartBatch(float fAmount) override;  // raises
    CResponse StopBatch() override;  // raises
    CResponse SetUserConfiguration(const SUserConfig& UserConfig) override;
    CResponse StoreUserConfiguration(const SUserConfig& UserConfig) override;
    CResponse RetrieveUserConfiguration(SUserConfig& UserConfig) override;
    CResponse EraseExtended() override;
    CResponse ProgramExtended(const SProgramPageDW& Page) override;
    CResponse ReadExtended(const SMemoryBlockHeader& Header, SByteData& Data) override;  // raises
    CResponse CheckExtended(std::uint16_t& wCRC) override;
    CResponse SetVectorIndex(std::uint8_t byIndex) override;
    CResponse ProgramOS(std::uint16_t wCRC) override;
    CResponse TestOutputs(const STestValues& Values) override;
    CResponse ZeroNullMode(std::uint8_t byMode, std::uint8_t byBlockAcc) override;
    // At most the board's 17 serial characters, the low byte of each.
    CResponse SetInternalSerialNumber(const std::string& serial) override;
    // Saturates instead of wrapping (SplitAccumulatedTotal); a total that is
    // not a number answers rsError and sends nothing.
    CResponse setTotalAccumulatedFlow(double totalLitres) override;

    // --- The configuration ------------------------------------------------------
    // The link's TKiv3_3ConfigAccess over its TKiv3_3Configuration.
    TConfigAccess* oConfiguration() override;
    // Reads the meter's record into the model; the model changes only when
    // the read answered rsOK. Answers the library's result.
    CResponse RetrieveConfiguration() override;
    // Both make the model's record safe (make_safe) and hand the library a
    // copy of it; the library writes RAM and non-volatile memory alike.
    CResponse SendConfiguration() override;
    CResponse StoreConfiguration() override;
    bool CheckConfiguration() override;  // raises

    // --- The link's handlers (the library's thread) ------------------------------
    void OnOSStatusInfo(const SOSStatus& Info);
    void OnFlowStatus(const SFlowInfo& Info);
    void OnMeasurement(const SMeasurement& Results);

protected:
    CResponse eraseSector(std::uint8_t sector) override;

private:
    // make_safe, then the library's SetConfig with a copy of the record.
    CResponse writeConfiguration();

    // True (the frame kept or counted) while frames are held.
    bool holdFlowFrame(const SFlowInfo& Info);

    TKiv3_3* const dll;
    TDropGuard processingFlow;
    std::mutex heldLock_;
    bool holdingFlow_ = false;
    std::vector<SFlowInfo> heldFlow_;
    std::uint64_t heldFlowDropped_ = 0;
    TKiv3225Detector detector_;
    std::unique_ptr<TKiv3_3Configuration> oConfig;
    std::unique_ptr<TKiv3_3ConfigAccess> configAccess;
};

// The rearrangement of a Kiv3_3 measurement into the program's record:
// copies the library's 2590 bytes to the start of `out` and fills the
// channels this link adds, by the capture mode in the low nibble of the
// capture status. Fields it does not write keep their values.
void MeasurementFromKiv3_3(const SMeasurement& meas, SMeasurementExt& out);
