/*
 * Binds the TessiqLink2_0 library to the shared wrapper. The constructor gives the base class the
 * library's name and binding order, and CallInitialise fills the eight-cell callback block and
 * opens the channel. Each channel operation is one CallChannel through its export. Status and
 * flow-status callbacks copy the library's record and raise OnStatus or OnFlowStatus on the
 * library's thread. Records the library only reads are copied first; records it fills are passed
 * in place.
 */
#include "core/drivers/TessiqLink2_0Component.h"

#include <cstring>
#include <vector>

// The base class calls entries 0 to 5 by position, so a binding order that does not open with the
// six shared names fails to compile.
static_assert(OpensWithSharedEntries(TessiqLink2_0Api::EntryPointNames), "the shared entries open the binding order");

// Calls the export `name` of the library with the channel handle first.
#define TESSIQ_CALL(name, ...) \
    CallChannel<TessiqLink2_0Api::name##_fn>(TessiqLink2_0Api::e##name __VA_OPT__(, ) __VA_ARGS__)

TTessiqLink2_0::TTessiqLink2_0(std::string libraryFile)
    : TLibraryWrapper(TessiqLink2_0Api::LibraryName, std::move(libraryFile),
                      TessiqLink2_0Api::EntryPointNames)
{
}

// Unload stops callbacks and waits for running handlers while OnStatus and OnFlowStatus, members
// of this class, still exist.
TTessiqLink2_0::~TTessiqLink2_0()
{
    // Before this class's events go.
    Unload();
}

void TTessiqLink2_0::CallInitialise(void* initialise, std::int32_t* channelID, const char* identifier,
                                    const char* serial)
{
    // The braces zero every cell, so a cell left unset means "no callback"; the block need only
    // live through the Initialise call.
    TessiqLink2_0Api::SHostCallbacks block{};
    // SetSharedCells leaves Message alone here, since this library's message type takes 32-bit
    // arguments that MessageCallback's pointer cannot be assigned to.
    SetSharedCells(block);
    // The code and size arrive widened to 32 bits.
    block.Message = &TTessiqLink2_0::MessageCallback32;
    block.Status = &TTessiqLink2_0::StatusCallback;
    block.FlowStatus = &TTessiqLink2_0::FlowStatusCallback;
    // Its answer (1: the USB interface library is not there) is not
    // examined: the library refuses to load at all in that case.
    (void)reinterpret_cast<TessiqLink2_0Api::Initialise_fn*>(initialise)(&block, channelID, identifier,
                                                                        serial);
}

// ---------------------------------------------------------------------------
// Callbacks

void TTessiqLink2_0::MessageCallback32(void* context, std::uint32_t code, std::uint32_t size,
                                       const char* data)
{
    // The values were widened from 8 and 16 bits, so the casts give them back unchanged: a code of
    // 0x41 arrives as 0x00000041 and passes on as 0x41.
    TLibraryWrapper::MessageCallback(context, static_cast<std::uint8_t>(code),
                                     static_cast<std::uint16_t>(size), data);
}

void TTessiqLink2_0::StatusCallback(void* context, const SBoardInfo* board)
{
    // A null record is traced and raises nothing.
    ForwardRecord(context, board, "status", &TTessiqLink2_0::EvOnStatusEvent);
}

void TTessiqLink2_0::FlowStatusCallback(void* context, const SFlowInfo* info)
{
    ForwardRecord(context, info, "flow status", &TTessiqLink2_0::EvOnFlowStatusEvent);
}

void TTessiqLink2_0::EvOnStatusEvent(const SBoardInfo& Board)
{
    OnStatus.Raise(this, Board);
}

void TTessiqLink2_0::EvOnFlowStatusEvent(const SFlowInfo& Info)
{
    OnFlowStatus.Raise(this, Info);
}

// ---------------------------------------------------------------------------
// Channel operations

CResponse TTessiqLink2_0::TestResponse(const STestValues& TestValue)
{
    STestValues copy = TestValue;
    return TESSIQ_CALL(TessiqLink2_0_TestResponse, &copy);
}

CResponse TTessiqLink2_0::SetDisplayOptions(std::uint8_t byOption)
{
    return TESSIQ_CALL(TessiqLink2_0_SetDisplayOptions, byOption);
}

CResponse TTessiqLink2_0::StoreUserConfig(const SUserConfig& Config)
{
    SUserConfig copy = Config;
    return TESSIQ_CALL(TessiqLink2_0_StoreUserConfig, &copy);
}

CResponse TTessiqLink2_0::GetUserConfig(SUserConfig& Config)
{
    return TESSIQ_CALL(TessiqLink2_0_GetUserConfig, &Config);
}

CResponse TTessiqLink2_0::SetOptions(std::uint16_t wOption)
{
    return TESSIQ_CALL(TessiqLink2_0_SetOptions, wOption);
}

CResponse TTessiqLink2_0::SetSerial(std::string_view chSerial)
{
    // The library sends the fixed 18-byte field it is given as it is: a
    // serial that leaves no room for its zero is refused here, unsent.
    if (chSerial.size() >= 18)
        return CResponse::rsWrongSize;
    // For "AB" the buffer is 'A', 'B', then zeros up to 18 bytes, the readable field the export
    // requires.
    const std::vector<char> copy = SerialBuffer(chSerial);
    return TESSIQ_CALL(TessiqLink2_0_SetSerial, copy.data());
}

CResponse TTessiqLink2_0::GetSerial(std::array<char, 18>& chSerial)
{
    // The library writes straight into the caller's 18 bytes.
    return TESSIQ_CALL(TessiqLink2_0_GetSerial, chSerial.data());
}

CResponse TTessiqLink2_0::SetDebugOptions(std::uint16_t wOption)
{
    return TESSIQ_CALL(TessiqLink2_0_SetDebugOptions, wOption);
}

CResponse TTessiqLink2_0::SetUserConfig(const SUserConfig& Config)
{
    SUserConfig copy = Config;
    return TESSIQ_CALL(TessiqLink2_0_SetUserConfig, &copy);
}

CResponse TTessiqLink2_0::SetLinearisation(const SAdjustment& Linearise, std::uint16_t wChecksum)
{
    SAdjustment copy = Linearise;
    // The checksum passes as given; the caller computes it over the table's first 92 words.
    return TESSIQ_CALL(TessiqLink2_0_SetLinearisation, &copy, wChecksum);
}

CResponse TTessiqLink2_0::GetLinearisation(SAdjustment& Linearise)
{
    return TESSIQ_CALL(TessiqLink2_0_GetLinearisation, &Linearise);
}

CResponse TTessiqLink2_0::StoreLinearisation(const SAdjustment& Linearise, std::uint16_t wChecksum)
{
    SAdjustment copy = Linearise;
    return TESSIQ_CALL(TessiqLink2_0_StoreLinearisation, &copy, wChecksum);
}

CResponse TTessiqLink2_0::CloseComms()
{
    // __VA_OPT__ drops the comma, so only the channel handle is passed.
    return TESSIQ_CALL(TessiqLink2_0_CloseComms);
}

CResponse TTessiqLink2_0::RetrieveUserConfiguration(SUserConfig& Config)
{
    return TESSIQ_CALL(TessiqLink2_0_RetrieveUserConfiguration, &Config);
}

CResponse TTessiqLink2_0::RetrieveLinearisation(SAdjustment& Linearise)
{
    return TESSIQ_CALL(TessiqLink2_0_RetrieveLinearisation, &Linearise);
}

CResponse TTessiqLink2_0::KeyPress(CKeyCode Key)
{
    // A wrapper that is not loaded answers rsMissing, and a refusing gate answers rsFail, without
    // reaching the library.
    return TESSIQ_CALL(TessiqLink2_0_KeyPress, Key);
}

#undef TESSIQ_CALL
