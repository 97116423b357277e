// TTessiqLink2_0: the wrapper component of our own pulse-input library
// TessiqLink2_0, used by the Tessiq link. Loading, binding, events and
// threads as described in LibraryWrapper.h; the exports and the host
// callback block in core/drivers/TessiqLink2_0Api.h.
//
// The library's command exports share one command frame and one reply
// frame: two channel operations must never overlap. The Tessiq link calls
// them from the main thread only; the one operation a callback may start,
// SendRawString, does not use the frames.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/drivers/LibraryWrapper.h"
#include "core/drivers/TessiqLink2_0Api.h"

// The board status the library passes on (26 bytes).
using TEv_Status = TLibraryEvent<const SBoardInfo& /*Board*/>;

class TTessiqLink2_0 : public TLibraryWrapper {
public:
    // `libraryFile` is the file Load opens; the program uses the default.
    explicit TTessiqLink2_0(std::string libraryFile = TessiqLink2_0Api::LibraryFileName);
    ~TTessiqLink2_0() override;

    // Events of cells 6 and 7, after the four of every wrapper.
    TEv_Status OnStatus;
    TEv_FlowStatus OnFlowStatus;

    void EvOnStatusEvent(const SBoardInfo& Board);
    void EvOnFlowStatusEvent(const SFlowInfo& Info);

    // Channel operations, in the library's order. A record passed in is
    // copied and the copy handed over; a record passed by reference to be
    // filled is filled in place, whatever the answer (the library copies its
    // reply frame even after a failure: judge the data by the answer). Each
    // answers the mapped status, rsMissing when the library is not loaded
    // (nothing is filled then).
    CResponse TestResponse(const STestValues& TestValue);
    CResponse SetDisplayOptions(std::uint8_t byOption);
    CResponse StoreUserConfig(const SUserConfig& Config);
    CResponse GetUserConfig(SUserConfig& Config);
    CResponse SetOptions(std::uint16_t wOption);
    // The serial's bytes, then zeros up to 18 bytes. The display holds at
    // most 17 characters: a longer serial answers rsWrongSize and the
    // library is not called.
    CResponse SetSerial(std::string_view chSerial);
    CResponse GetSerial(std::array<char, 18>& chSerial);
    CResponse SetDebugOptions(std::uint16_t wOption);
    CResponse SetUserConfig(const SUserConfig& Config);
    // wChecksum travels as a second argument; the library appends it to the
    // 186-byte table.
    CResponse SetLinearisation(const SAdjustment& Linearise, std::uint16_t wChecksum);
    CResponse GetLinearisation(SAdjustment& Linearise);
    CResponse StoreLinearisation(const SAdjustment& Linearise, std::uint16_t wChecksum);
    CResponse CloseComms();
    CResponse RetrieveUserConfiguration(SUserConfig& Config);
    CResponse RetrieveLinearisation(SAdjustment& Linearise);
    CResponse KeyPress(CKeyCode Key);

protected:
    void CallInitialise(void* initialise, std::int32_t* channelID, const char* identifier,
                        const char* serial) override;

private:
    // The library widens code and size to 32 bits.
    static void MessageCallback32(void* context, std::uint32_t code, std::uint32_t size,
                                  const char* data);
    static void StatusCallback(void* context, const SBoardInfo* board);
    static void FlowStatusCallback(void* context, const SFlowInfo* info);
};
