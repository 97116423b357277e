// The link tests' handle on a LinkTest stand-in library (see
// LinkTestLibrary.h): it opens the same file the wrapper opens, so both see
// one library, and reaches its LinkTest_ controls.
//
//     LinkTestLibrary library("LinkTestKiv3_2M.DLL");
//     TKiv3_2M dll("LinkTestKiv3_2M.DLL");
//     library.SetEraseFailure(5, 1, 0x3C);
//     ...
//     EXPECT_EQ(library.Calls(), (std::vector<std::string>{"EraseSector 0 0", ...}));
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/DelayedRunner.h"
#include "core/MeterLink.h"
#include "core/MeterRecords.h"
#include "platform/Platform.h"

class LinkTestLibrary {
public:
    explicit LinkTestLibrary(const std::string& file) : library_(platform::loadLibrary(file))
    {
        if (library_ == nullptr)
            throw std::runtime_error("test library missing: " + file);
        Symbol<void()>("LinkTest_Reset")();
    }
    ~LinkTestLibrary() { platform::unloadLibrary(library_); }
    LinkTestLibrary(const LinkTestLibrary&) = delete;
    LinkTestLibrary& operator=(const LinkTestLibrary&) = delete;

    // The status every entry answers (0..4 map to rsOK..rsTimeOut).
    void SetStatus(std::int32_t status) { Symbol<void(std::int32_t)>("LinkTest_SetStatus")(status); }
    // The status of one entry, named without the library's prefix.
    void SetEntryStatus(const std::string& entry, std::int32_t status)
    {
        Symbol<void(const char*, std::int32_t)>("LinkTest_SetEntryStatus")(entry.c_str(), status);
    }
    // The erase of `sector` answers `result` and leaves `statusByte` (-1:
    // leaves the caller's byte as it was); the other sectors succeed with 0.
    void SetEraseFailure(int sector, std::int32_t result, int statusByte)
    {
        Symbol<void(int, std::int32_t, int)>("LinkTest_SetEraseFailure")(sector, result, statusByte);
    }

    // Every call so far, "Name args" with the library's prefix dropped.
    std::vector<std::string> Calls()
    {
        std::vector<std::string> calls;
        std::istringstream lines(Text(0));
        for (std::string line; std::getline(lines, line);)
            calls.push_back(line);
        return calls;
    }
    std::string LastCall()
    {
        const auto calls = Calls();
        return calls.empty() ? std::string() : calls.back();
    }
    // Calls() from here on, for a test that looks at one step.
    void ClearCalls() { clearedAt_ = Calls().size(); }
    std::vector<std::string> CallsSinceClear()
    {
        auto calls = Calls();
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(clearedAt_, calls.size())));
        return calls;
    }
    std::string Identifier() { return Text(1); }
    std::string Serial() { return Text(2); }

    // The bytes of the last record handed to an entry that keeps one.
    template <typename T>
    T LastRecord()
    {
        T record{};
        auto fn = Symbol<std::size_t(void*, std::size_t)>("LinkTest_LastRecord");
        if (fn(nullptr, 0) != sizeof(T))
            throw std::runtime_error("the last record has another size");
        fn(&record, sizeof(T));
        return record;
    }

    // The library's callbacks, raised on the calling thread.
    void RaiseConnect(const std::string& serial)
    {
        Symbol<void(const char*)>("LinkTest_RaiseConnect")(serial.c_str());
    }
    void RaiseStatusEx(const SSysStatusEx& status)
    {
        Symbol<void(const SSysStatusEx*)>("LinkTest_RaiseStatusEx")(&status);
    }
    template <typename Frame>
    void RaiseFlowInfo(const Frame& frame)
    {
        Symbol<void(const Frame*)>("LinkTest_RaiseFlowInfo")(&frame);
    }
    template <typename Meas>
    void RaiseMeasurement(const Meas& meas)
    {
        Symbol<void(const Meas*)>("LinkTest_RaiseMeasurement")(&meas);
    }
    void RaiseZNStore(std::int16_t value) { Symbol<void(std::int16_t)>("LinkTest_RaiseZNStore")(value); }
    void SetZeroNull(std::int16_t value) { Symbol<void(std::int16_t)>("LinkTest_SetZeroNull")(value); }

private:
    template <typename Fn>
    Fn* Symbol(const char* name)
    {
        void* address = platform::librarySymbol(library_, name);
        if (address == nullptr)
            throw std::runtime_error(std::string("test library lacks ") + name);
        return reinterpret_cast<Fn*>(address);
    }
    std::string Text(int which)
    {
        auto fn = Symbol<std::size_t(int, char*, std::size_t)>("LinkTest_Text");
        std::string text(fn(which, nullptr, 0), '\0');
        fn(which, text.data(), text.size());
        return text;
    }

    platform::Library* library_;
    std::size_t clearedAt_ = 0;
};

// ---------------------------------------------------------------------------
// A listener of the bus that notes the kinds it hears, in order, and can run
// a step of the test while it handles a flow frame (that is, while the link's
// handler is still running).
//
//     LinkTestListener listener;
//     listener.Register();           // nFlowInfo, nWaveForm, nZNStore
//     listener.duringFlowInfo = [&] { library.RaiseMeasurement(second); };
class LinkTestListener {
public:
    void Register()
    {
        TMeterLink::addListener(nFlowInfo, MakeProc<&LinkTestListener::FlowInfo>(this));
        TMeterLink::addListener(nWaveForm, MakeProc<&LinkTestListener::WaveForm>(this));
        TMeterLink::addListener(nZNStore, MakeProc<&LinkTestListener::ZNStore>(this));
    }
    std::vector<std::string> Heard()
    {
        std::lock_guard guard(lock_);
        return heard_;
    }
    void Forget()
    {
        std::lock_guard guard(lock_);
        heard_.clear();
    }

    // Run inside the first FlowInfo delivery only, then forgotten.
    std::function<void()> duringFlowInfo;
    // What the link core's ZNStoreData pointed at when nZNStore came.
    std::int16_t znValueSeen = 0;
    const void* znAddressSeen = nullptr;

private:
    void FlowInfo()
    {
        Note("FlowInfo");
        if (auto step = std::exchange(duringFlowInfo, nullptr))
            step();
    }
    void WaveForm() { Note("WaveForm"); }
    void ZNStore()
    {
        znAddressSeen = TMeterLink::ZNStoreData.load();
        if (znAddressSeen != nullptr)
            znValueSeen = *static_cast<const std::int16_t*>(znAddressSeen);
        Note("ZNStore");
    }
    void Note(const char* kind)
    {
        std::lock_guard guard(lock_);
        heard_.push_back(kind);
    }

    std::mutex lock_;
    std::vector<std::string> heard_;
};
