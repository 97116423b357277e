// The entries with a behaviour of their own, and the LinkTest_ controls.
#include "tests/core/links/extra/LinkTestLibrary.h"

#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each entry and control reads and writes the globals below only while holding gLock, and releases
// it before anything else takes it again.
std::mutex gLock;
std::int32_t gStatus = 0;
// Keys are entry names without the library's prefix, because Call strips the prefix before looking
// a name up; a name found here wins over gStatus.
std::map<std::string, std::int32_t> gEntryStatus;
// The callbacks from the last Initialise; LinkTest_Reset zeroes them, so before Initialise every
// LinkTest_Raise control finds null pointers and does nothing.
LinkTestApi::SLibraryCallbacks gBlock{};
std::string gIdentifier;
std::string gSerial;
// One line per Call, in the order the calls arrived; LinkTest_Text joins them with a newline after
// each.
std::vector<std::string> gCalls;
// Raw bytes of the last record kept, with std::string used as a byte buffer whose size is sizeof
// the record type.
std::string gLastRecord;

// The erase script: the sector that fails (-1: none), what it answers and
// the status byte it leaves (-1: it leaves the byte untouched).
int gFailSector = -1;
// What the failing sector answers unless the test sets another result; it ignores every scripted
// status.
std::int32_t gFailResult = 1;
int gFailByte = -1;

// The library's own zero-null value, whose address the callback passes.
std::int16_t gZeroNull = 0;

// A null record is kept as zero bytes, so a later LastRecord<T> in the test throws because 0 is
// not sizeof(T).
template <typename T>
void KeepRecord(const T* record)
{
    std::lock_guard guard(gLock);
    gLastRecord.assign(reinterpret_cast<const char*>(record), record ? sizeof(T) : 0);
}

// Byte i becomes seed + i, wrapping at 256; with seed 0x20 the bytes run 0x20, 0x21, 0x22 and so
// on, so a test can tell whether each byte of an output record was copied.
template <typename T>
void FillPattern(T* record, unsigned char seed)
{
    auto* b = reinterpret_cast<unsigned char*>(record);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        b[i] = static_cast<unsigned char>(seed + i);
}

// Uppercase hex without a prefix or padding: 0x3C gives "3C", 0 gives "0" and 255 gives "FF".
std::string Hex(unsigned value)
{
    std::ostringstream s;
    s << std::hex << std::uppercase << value;
    return s.str();
}

}  // namespace

// The prefix is dropped only when the name starts with it, so "Kiv3_2M_EraseSector" with "0 5" is
// logged as "EraseSector 0 5", while "Initialise" stays as it is.
std::int32_t linktest::Call(const char* entryName, const std::string& arguments)
{
    std::string name = entryName;
    const std::string prefix = LINK_TEST_PREFIX;
    if (name.compare(0, prefix.size(), prefix) == 0)
        name.erase(0, prefix.size());
    std::lock_guard guard(gLock);
    gCalls.push_back(arguments.empty() ? name : name + " " + arguments);
    const auto it = gEntryStatus.find(name);
    return it != gEntryStatus.end() ? it->second : gStatus;
}

using linktest::Call;

// ---------------------------------------------------------------------------
// Entries without a channel

LINK_TEST_EXPORT std::int32_t Initialise(const LinkTestApi::SLibraryCallbacks* callbacks,
                                         std::int32_t* channelID, const char* identifier,
                                         const char* serial)
{
    {
        // A null identifier or serial is kept as an empty string, which is what Identifier() and
        // Serial() then return.
        std::lock_guard guard(gLock);
        gBlock = *callbacks;
        gIdentifier = identifier ? identifier : "";
        gSerial = serial ? serial : "";
    }
    *channelID = 77;
    // The call is logged, but Initialise answers 0 whatever status is scripted, so it always
    // succeeds and always hands out channel 77.
    Call("Initialise");
    return 0;
}

LINK_TEST_EXPORT std::uint32_t GetVersionInfo(void)
{
    // Logged, but it returns a fixed value rather than the scripted status.
    Call("GetVersionInfo");
    return 0x03020019u;
}

LINK_TEST_EXPORT std::uint32_t GetVersionDate(void)
{
    // Never passes through Call, so it never shows in Calls() and takes no scripted status.
    return 0x12345678u;
}

// ---------------------------------------------------------------------------
// Channel entries whose arguments the tests look at

#define LINK_TEST_NAME(op) LINK_TEST_PREFIX #op

#if LINK_TEST_LIBRARY == 3225
// Token pasting builds the exported name, and LINK_TEST_NAME builds the same name as a string,
// which Call then strips again.
#define LINK_TEST_ENTRY(op) Kiv3_2_25_##op
#else
#define LINK_TEST_ENTRY(op) Kiv3_2M_##op
#endif

// Logged in parameter order, blue then red then green: (255, 0, 16) gives "AppSetColour FF 0 10".
LINK_TEST_EXPORT std::int32_t LINK_TEST_ENTRY(AppSetColour)(std::int32_t, std::uint8_t byBlue,
                                                            std::uint8_t byRed, std::uint8_t byGreen)
{
    return Call(LINK_TEST_NAME(AppSetColour), Hex(byBlue) + " " + Hex(byRed) + " " + Hex(byGreen));
}

LINK_TEST_EXPORT std::int32_t LINK_TEST_ENTRY(StartBatch)(std::int32_t, float fAmount)
{
    // Default stream format: 2.5 gives "2.5" and 10.0 gives "10".
    std::ostringstream s;
    s << fAmount;
    return Call(LINK_TEST_NAME(StartBatch), s.str());
}

LINK_TEST_EXPORT std::int32_t LINK_TEST_ENTRY(SetUserConfiguration)(std::int32_t, const SUserConfig* config)
{
    // The record is kept before the status is looked up, so it is recorded even when the scripted
    // status is a failure.
    KeepRecord(config);
    return Call(LINK_TEST_NAME(SetUserConfiguration));
}

LINK_TEST_EXPORT std::int32_t LINK_TEST_ENTRY(StoreUserConfiguration)(std::int32_t, const SUserConfig* config)
{
    KeepRecord(config);
    return Call(LINK_TEST_NAME(StoreUserConfiguration));
}

LINK_TEST_EXPORT std::int32_t LINK_TEST_ENTRY(RetrieveUserConfiguration)(std::int32_t, SUserConfig* config)
{
    // The caller's record is filled whatever status is answered.
    FillPattern(config, 0x20);
    return Call(LINK_TEST_NAME(RetrieveUserConfiguration));
}

LINK_TEST_EXPORT std::int32_t LINK_TEST_ENTRY(SetVectorIndex)(std::int32_t, std::uint8_t byIndex)
{
    return Call(LINK_TEST_NAME(SetVectorIndex), Hex(byIndex));
}

LINK_TEST_EXPORT std::int32_t LINK_TEST_ENTRY(CheckExtended)(std::int32_t, std::uint16_t* wCRC)
{
    *wCRC = 0xC0DE;
    return Call(LINK_TEST_NAME(CheckExtended));
}

LINK_TEST_EXPORT std::int32_t LINK_TEST_ENTRY(ProgramOS)(std::int32_t, std::uint16_t wCRC)
{
    return Call(LINK_TEST_NAME(ProgramOS), Hex(wCRC));
}

LINK_TEST_EXPORT std::int32_t LINK_TEST_ENTRY(TestOutputs)(std::int32_t, const STestValues* values)
{
    KeepRecord(values);
    return Call(LINK_TEST_NAME(TestOutputs));
}

LINK_TEST_EXPORT std::int32_t LINK_TEST_ENTRY(ZeroNullMode)(std::int32_t, std::uint8_t byMode,
                                                            std::uint8_t byBlockAcc)
{
    return Call(LINK_TEST_NAME(ZeroNullMode), Hex(byMode) + " " + Hex(byBlockAcc));
}

LINK_TEST_EXPORT std::int32_t LINK_TEST_ENTRY(SetDateTime)(std::int32_t, const SDateTime* when)
{
    KeepRecord(when);
    return Call(LINK_TEST_NAME(SetDateTime));
}

LINK_TEST_EXPORT std::int32_t LINK_TEST_ENTRY(GetDateTime)(std::int32_t, SDateTime* when)
{
    when->dwDateTime = 0x2A4B3C5Du;
    return Call(LINK_TEST_NAME(GetDateTime));
}

LINK_TEST_EXPORT std::int32_t LINK_TEST_ENTRY(GetFPGAFileStatus)(std::int32_t, std::uint8_t byMode,
                                                                 SFPGAFileHeader* header)
{
    FillPattern(header, 0x40);
    return Call(LINK_TEST_NAME(GetFPGAFileStatus), Hex(byMode));
}

LINK_TEST_EXPORT std::int32_t LINK_TEST_ENTRY(SetFPGAFileStatus)(std::int32_t, const SFPGAFileHeader* header)
{
    KeepRecord(header);
    return Call(LINK_TEST_NAME(SetFPGAFileStatus));
}

LINK_TEST_EXPORT std::int32_t LINK_TEST_ENTRY(RetrieveFPGAImage)(std::int32_t, std::uint16_t* wResult)
{
    *wResult = 0xBEEF;
    return Call(LINK_TEST_NAME(RetrieveFPGAImage));
}

LINK_TEST_EXPORT std::int32_t LINK_TEST_ENTRY(GetFPGAStatus)(std::int32_t, SFPGAInfo* info)
{
    FillPattern(info, 0x60);
    return Call(LINK_TEST_NAME(GetFPGAStatus));
}

#if LINK_TEST_LIBRARY == 3225
// Only the Kiv3_2_25 build defines this entry.
LINK_TEST_EXPORT std::int32_t Kiv3_2_25_StartApp(std::int32_t, std::uint8_t byMode)
{
    return Call("Kiv3_2_25_StartApp", Hex(byMode));
}
#endif

LINK_TEST_EXPORT std::int32_t LINK_TEST_ENTRY(EraseSector)(std::int32_t, std::uint8_t byDevice,
                                                           std::uint8_t bySector, std::uint8_t* byStatus)
{
    // The erase script is copied into locals under the lock and the lock is released first,
    // because Call takes gLock itself and std::mutex cannot be locked twice by one thread.
    int failSector, failByte;
    std::int32_t failResult;
    {
        std::lock_guard guard(gLock);
        failSector = gFailSector;
        failByte = gFailByte;
        failResult = gFailResult;
    }
    const std::int32_t status = Call(LINK_TEST_NAME(EraseSector), Hex(byDevice) + " " + Hex(bySector));
    // bySector is 0..255, so the default gFailSector of -1 never matches. With SetEraseFailure(5,
    // 1, 0x3C), sector 5 answers 1 and leaves 0x3C, while any other sector leaves 0 and answers
    // the scripted status.
    if (bySector == failSector) {
        if (failByte >= 0)
            *byStatus = static_cast<std::uint8_t>(failByte);
        return failResult;
    }
    *byStatus = 0;
    return status;
}

// ---------------------------------------------------------------------------
// Controls

LINK_TEST_EXPORT void LinkTest_Reset()
{
    // Restores the same defaults the globals start with; the LinkTestLibrary constructor calls
    // this, so each test starts from a clean script and an empty log.
    std::lock_guard guard(gLock);
    gStatus = 0;
    gEntryStatus.clear();
    gBlock = {};
    gIdentifier.clear();
    gSerial.clear();
    gCalls.clear();
    gLastRecord.clear();
    gFailSector = -1;
    gFailResult = 1;
    gFailByte = -1;
    gZeroNull = 0;
}

LINK_TEST_EXPORT void LinkTest_SetStatus(std::int32_t status)
{
    std::lock_guard guard(gLock);
    gStatus = status;
}

// `entry` without the library's prefix ("EraseSector").
LINK_TEST_EXPORT void LinkTest_SetEntryStatus(const char* entry, std::int32_t status)
{
    std::lock_guard guard(gLock);
    // Inserts or overwrites; an entry stays scripted until the next LinkTest_Reset.
    gEntryStatus[entry] = status;
}

LINK_TEST_EXPORT void LinkTest_SetEraseFailure(int sector, std::int32_t result, int statusByte)
{
    std::lock_guard guard(gLock);
    gFailSector = sector;
    gFailResult = result;
    gFailByte = statusByte;
}

// The calls so far, one per line; `which` 1 gives the identifier and 2 the
// serial of the last Initialise instead.
LINK_TEST_EXPORT std::size_t LinkTest_Text(int which, char* buffer, std::size_t size)
{
    // Works as a two-call pair: a null buffer asks for the length, then at most size bytes are
    // copied with no terminator. Any value of which other than 1 or 2 gives the log.
    std::lock_guard guard(gLock);
    std::string text;
    if (which == 1) {
        text = gIdentifier;
    } else if (which == 2) {
        text = gSerial;
    } else {
        for (const auto& call : gCalls)
            text += call + "\n";
    }
    if (buffer != nullptr)
        std::memcpy(buffer, text.data(), text.size() < size ? text.size() : size);
    return text.size();
}

LINK_TEST_EXPORT std::size_t LinkTest_LastRecord(void* buffer, std::size_t size)
{
    std::lock_guard guard(gLock);
    // Copies at most size bytes and returns the full length, so the caller can compare that length
    // with the size it expects.
    if (buffer != nullptr)
        std::memcpy(buffer, gLastRecord.data(), gLastRecord.size() < size ? gLastRecord.size() : size);
    return gLastRecord.size();
}

// The callbacks, raised on the caller's thread as the library would raise
// them on its own; nothing happens before Initialise.
namespace {
LinkTestApi::SLibraryCallbacks Block()
{
    // Returns a copy so that the callbacks run without gLock held; a callback that reaches an
    // entry or control, as duringFlowInfo does, would otherwise try to lock gLock a second time.
    std::lock_guard guard(gLock);
    return gBlock;
}
}  // namespace

LINK_TEST_EXPORT void LinkTest_RaiseConnect(const char* serial)
{
    const auto block = Block();
    if (block.Connect)
        block.Connect(block.Context, serial);
}

LINK_TEST_EXPORT void LinkTest_RaiseStatusEx(const SSysStatusEx* status)
{
    const auto block = Block();
    if (block.OSStatusEx)
        block.OSStatusEx(block.Context, status);
}

#if LINK_TEST_LIBRARY == 3225
LINK_TEST_EXPORT void LinkTest_RaiseFlowInfo(const SFlowInfo3225* frame)
#else
LINK_TEST_EXPORT void LinkTest_RaiseFlowInfo(const SFlowInfo32M* frame)
#endif
{
    const auto block = Block();
    if (block.FlowInfo)
        block.FlowInfo(block.Context, frame);
}

#if LINK_TEST_LIBRARY == 3225
LINK_TEST_EXPORT void LinkTest_RaiseMeasurement(const SMeasurement3225* meas)
#else
LINK_TEST_EXPORT void LinkTest_RaiseMeasurement(const SMeasurement32M* meas)
#endif
{
    const auto block = Block();
    if (block.AppMeasurement)
        block.AppMeasurement(block.Context, meas);
}

// Sets the library's zero-null value and passes its address.
LINK_TEST_EXPORT void LinkTest_RaiseZNStore(std::int16_t value)
{
    const auto block = Block();
    {
        std::lock_guard guard(gLock);
        // The address of gZeroNull itself is passed, not a copy, so a listener reads the value
        // current when it dereferences; LinkTest_SetZeroNull later changes what that address
        // shows.
        gZeroNull = value;
    }
    if (block.ZNStore)
        block.ZNStore(block.Context, &gZeroNull);
}

// Changes the library's zero-null value without a callback.
LINK_TEST_EXPORT void LinkTest_SetZeroNull(std::int16_t value)
{
    // No callback runs; only later reads through the address already handed out see the change.
    std::lock_guard guard(gLock);
    gZeroNull = value;
}
