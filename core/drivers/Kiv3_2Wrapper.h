// TKiv3_2Wrapper<Family>: what the wrappers of the two older communication
// libraries share. Kiv3_2_25 (TKiv3_2_25) and its twin Kiv3_2M (TKiv3_2M)
// have the same callback block but for cell 6, and the same channel
// operations in the same order but for a few; only their entry names (the
// library's prefix), their configuration, flow and measurement records and
// those few differ. The template holds everything they share over a
// family description (below); each wrapper adds what is its own: cell 6
// with its event, and the operations the other library lacks or takes
// differently.
//
// Loading, binding, events and threads as described in LibraryWrapper.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/FirmwareRecords.h"
#include "core/LegacyConfigRecords.h"
#include "core/OlderLibraryRecords.h"
#include "core/drivers/LibraryWrapper.h"

// A family description is a struct with
//   Callbacks       the library's callback block (SLibraryCallbacks);
//   SFlow, SMeasurementRecord, SConfiguration
//                   the library's own flow, measurement and configuration
//                   records;
//   LibraryName, LibraryFileName, EntryPrefix ("Kiv3_2_25_"), EntryNames
//                   (the names in binding order);
//   Entries         a std::tuple of the entry points' function pointer
//                   types, in binding order (one more element at the end
//                   closes the list and is never used).
template <class Family>
class TKiv3_2Wrapper : public TLibraryWrapper {
public:
    using SFlow = typename Family::SFlow;
    using SMeasurementRecord = typename Family::SMeasurementRecord;
    using SConfiguration = typename Family::SConfiguration;
    using TEv_FlowInfo = TLibraryEvent<const SFlow& /*FlowInfo*/>;
    using TEv_AppMeasurement = TLibraryEvent<const SMeasurementRecord& /*Meas*/>;

    ~TKiv3_2Wrapper() override
    {
        // Before the events go.
        Unload();
    }

    // Events of cells 7 to 11 (cell 6 is each library's own).
    TEv_OSStatusEx OnOSStatusEx;
    TEv_FlowInfo OnFlowInfo;
    // Hands on the library's own address of the zero-null value.
    TEv_ZNStore OnZNStore;
    TEv_ExtCapture OnExtCapture;
    TEv_AppMeasurement OnAppMeasurement;

    void EvOnOSStatusExEvent(const SSysStatusEx& ExStatus) { OnOSStatusEx.Raise(this, ExStatus); }
    void EvOnFlowInfoEvent(const SFlow& FlowInfo) { OnFlowInfo.Raise(this, FlowInfo); }
    void EvOnZNStoreEvent(std::int16_t* piData) { OnZNStore.Raise(this, piData); }
    void EvOnExtCaptureEvent(const SExtendedCapture& ExtCap) { OnExtCapture.Raise(this, ExtCap); }
    void EvOnAppMeasurementEvent(const SMeasurementRecord& Meas) { OnAppMeasurement.Raise(this, Meas); }

    // Channel operations, in the library's order. A record passed in is
    // copied and the copy handed over; a record passed by reference to be
    // filled is filled in place. Each answers the mapped status, rsMissing
    // when the library is not loaded (nothing is filled then).
    CResponse AppSetColour(std::uint8_t byBlue, std::uint8_t byRed, std::uint8_t byGreen)
    {
        return Call<Entry("AppSetColour")>(byBlue, byRed, byGreen);
    }
    CResponse ResetTotal() { return Call<Entry("ResetTotal")>(); }
    CResponse StartBatch(float fAmount) { return Call<Entry("StartBatch")>(fAmount); }
    CResponse StopBatch() { return Call<Entry("StopBatch")>(); }
    CResponse GetUserConfiguration(SUserConfig& UserConfig)
    {
        return Call<Entry("GetUserConfiguration")>(&UserConfig);
    }
    CResponse SetUserConfiguration(const SUserConfig& UserConfig)
    {
        return CallWithCopy<Entry("SetUserConfiguration")>(UserConfig);
    }
    CResponse StoreUserConfiguration(const SUserConfig& UserConfig)
    {
        return CallWithCopy<Entry("StoreUserConfiguration")>(UserConfig);
    }
    CResponse RetrieveUserConfiguration(SUserConfig& UserConfig)
    {
        return Call<Entry("RetrieveUserConfiguration")>(&UserConfig);
    }
    CResponse EraseExtended() { return Call<Entry("EraseExtended")>(); }
    CResponse ProgramExtended(const SProgramPageDW& Page) { return CallWithCopy<Entry("ProgramExtended")>(Page); }
    CResponse SetVectorIndex(std::uint8_t byIndex) { return Call<Entry("SetVectorIndex")>(byIndex); }
    CResponse ReadExtended(const SMemoryBlockHeader& Header, SByteData& Data)
    {
        return CallWithCopy<Entry("ReadExtended")>(Header, &Data);
    }
    CResponse CheckExtended(std::uint16_t& wCRC) { return Call<Entry("CheckExtended")>(&wCRC); }
    CResponse ProgramOS(std::uint16_t wCRC) { return Call<Entry("ProgramOS")>(wCRC); }
    CResponse SendConfiguration(const SConfiguration& Config)
    {
        return CallWithCopy<Entry("SendConfiguration")>(Config);
    }
    CResponse StoreConfiguration(const SConfiguration& Config)
    {
        return CallWithCopy<Entry("StoreConfiguration")>(Config);
    }
    CResponse RetrieveConfiguration(std::uint8_t byMode, SConfiguration& Config)
    {
        return Call<Entry("RetrieveConfiguration")>(byMode, &Config);
    }
    CResponse SetAppMode(std::uint8_t byMode) { return Call<Entry("SetAppMode")>(byMode); }
    CResponse TestOutputs(const STestValues& Values) { return CallWithCopy<Entry("TestOutputs")>(Values); }
    CResponse RequestCheck(std::uint8_t byGain) { return Call<Entry("RequestCheck")>(byGain); }
    CResponse ZeroNullMode(std::uint8_t byMode, std::uint8_t byBlockAcc)
    {
        return Call<Entry("ZeroNullMode")>(byMode, byBlockAcc);
    }
    CResponse AppKeyPress(CKeyCode Key) { return Call<Entry("AppKeyPress")>(Key); }
    CResponse CheckConfiguration(const SConfiguration& Config, std::uint8_t& byOK)
    {
        return CallWithCopy<Entry("CheckConfiguration")>(Config, &byOK);
    }
    CResponse SetDateTime(const SDateTime& When) { return CallWithCopy<Entry("SetDateTime")>(When); }
    CResponse GetDateTime(SDateTime& When) { return Call<Entry("GetDateTime")>(&When); }
    CResponse ReadMemory(const SMemoryBlockHeader& Header, SByteData& Data)
    {
        return CallWithCopy<Entry("ReadMemory")>(Header, &Data);
    }
    CResponse WriteMemory(const SMemoryBlock& Block) { return CallWithCopy<Entry("WriteMemory")>(Block); }
    CResponse NullCommand() { return Call<Entry("NullCommand")>(); }
    CResponse GetVersion(SVersionInfo& Version) { return Call<Entry("GetVersion")>(&Version); }
    CResponse Configure(std::uint8_t byAction) { return Call<Entry("Configure")>(byAction); }
    CResponse GetFPGAFileStatus(std::uint8_t byMode, SFPGAFileHeader& Header)
    {
        return Call<Entry("GetFPGAFileStatus")>(byMode, &Header);
    }
    CResponse SetFPGAFileStatus(const SFPGAFileHeader& Header)
    {
        return CallWithCopy<Entry("SetFPGAFileStatus")>(Header);
    }
    CResponse SetCommsSpeed(std::uint16_t wSpeedReq, std::uint16_t& wSpeedAlloc)
    {
        return Call<Entry("SetCommsSpeed")>(wSpeedReq, &wSpeedAlloc);
    }
    CResponse EraseFPGAImage(std::uint8_t bySize) { return Call<Entry("EraseFPGAImage")>(bySize); }
    CResponse RetrieveFPGAImage(std::uint16_t& wResult) { return Call<Entry("RetrieveFPGAImage")>(&wResult); }
    CResponse EraseApp() { return Call<Entry("EraseApp")>(); }
    CResponse StopApp() { return Call<Entry("StopApp")>(); }
    CResponse GetAppInfo(SAppHeader& Header) { return Call<Entry("GetAppInfo")>(&Header); }
    CResponse ProgramFlashPage(const SProgramPage& Page) { return CallWithCopy<Entry("ProgramFlashPage")>(Page); }
    CResponse ProgramAppPage(const SProgramPageDW& Page) { return CallWithCopy<Entry("ProgramAppPage")>(Page); }
    CResponse GetFPGAStatus(SFPGAInfo& Info) { return Call<Entry("GetFPGAStatus")>(&Info); }
    CResponse GetAppInfoEx(SAppHeaderEx& Header) { return Call<Entry("GetAppInfoEx")>(&Header); }
    CResponse EraseSector(std::uint8_t byDevice, std::uint8_t bySector, std::uint8_t& byStatus)
    {
        return Call<Entry("EraseSector")>(byDevice, bySector, &byStatus);
    }
    CResponse KeyPress(CKeyCode Key) { return Call<Entry("KeyPress")>(Key); }

protected:
    using Callbacks = typename Family::Callbacks;

    explicit TKiv3_2Wrapper(std::string libraryFile)
        : TLibraryWrapper(Family::LibraryName, std::move(libraryFile), Family::EntryNames)
    {
    }

    // The position of the library's entry `<prefix><operation>` in the
    // binding order; a name the library lacks does not compile.
    static consteval std::size_t Entry(std::string_view operation)
    {
        const std::string_view prefix = Family::EntryPrefix;
        for (std::size_t i = 0; i < Family::EntryNames.size(); ++i) {
            const std::string_view name = Family::EntryNames[i];
            if (name.size() == prefix.size() + operation.size() && name.starts_with(prefix) &&
                name.substr(prefix.size()) == operation)
                return i;
        }
        throw "the library has no such entry point";
    }

    // Calls entry I with the channel handle first, through its own type.
    template <std::size_t I, typename... A>
    CResponse Call(A... args)
    {
        using Fn = std::remove_pointer_t<std::tuple_element_t<I, typename Family::Entries>>;
        return CallChannel<Fn>(I, args...);
    }

    // The same with a copy of the record first: the library gets an address
    // of ours, never the caller's.
    template <std::size_t I, typename R, typename... A>
    CResponse CallWithCopy(const R& record, A... args)
    {
        R copy = record;
        return Call<I>(&copy, args...);
    }

    // Cell 6, the one cell that differs between the two libraries.
    virtual void SetStatusCallback(Callbacks& block) = 0;

    void CallInitialise(void* initialise, std::int32_t* channelID, const char* identifier,
                        const char* serial) override
    {
        Callbacks block{};
        SetSharedCells(block);
        SetStatusCallback(block);
        block.OSStatusEx = &OSStatusExCallback;
        block.FlowInfo = &FlowInfoCallback;
        block.ZNStore = &ZNStoreCallback;
        block.ExtCapture = &ExtCaptureCallback;
        block.AppMeasurement = &AppMeasurementCallback;
        using InitialiseFn = std::remove_pointer_t<std::tuple_element_t<0, typename Family::Entries>>;
        reinterpret_cast<InitialiseFn*>(initialise)(&block, channelID, identifier, serial);
    }

private:
    static void OSStatusExCallback(void* context, const SSysStatusEx* exStatus)
    {
        ForwardRecord(context, exStatus, "OS status ex", &TKiv3_2Wrapper::EvOnOSStatusExEvent);
    }
    static void FlowInfoCallback(void* context, const SFlow* flowInfo)
    {
        ForwardRecord(context, flowInfo, "flow info", &TKiv3_2Wrapper::EvOnFlowInfoEvent);
    }
    static void ZNStoreCallback(void* context, std::int16_t* piData)
    {
        // The address is the library's; it is handed on as it is.
        Dispatch(context, "zero-null store",
                 [&](TLibraryWrapper& self) { static_cast<TKiv3_2Wrapper&>(self).EvOnZNStoreEvent(piData); });
    }
    static void ExtCaptureCallback(void* context, const SExtendedCapture* extCap)
    {
        ForwardRecord(context, extCap, "extended capture", &TKiv3_2Wrapper::EvOnExtCaptureEvent);
    }
    static void AppMeasurementCallback(void* context, const SMeasurementRecord* meas)
    {
        ForwardRecord(context, meas, "app measurement", &TKiv3_2Wrapper::EvOnAppMeasurementEvent);
    }

    static_assert(OpensWithSharedEntries(Family::EntryNames), "the shared entries open the binding order");
    static_assert(std::tuple_size_v<typename Family::Entries> == Family::EntryNames.size() + 1,
                  "one function type per entry point, and the closing element");
};
