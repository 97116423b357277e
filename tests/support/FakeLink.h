// A scripted meter link for tests: answers the statuses and records a test
// chooses, and records which operations were called (safe from any thread,
// since the communication handlers may call back into the link there).
//
//     TFakeLink link;
//     link.sw = TSoftwareFeatures{SoftwareFeatures::hasSeparatePulseInputConfig};
//     link.meterSettings = ...;            // what RetrieveUserConfiguration gives
//     link.retrieveResult = CResponse::rsTimeOut;
//     TMeterLink::link = &link;            // the test owns the link
//     TMeterLink::connected = true;
//     ...
//     EXPECT_EQ(link.count("SetUserConfiguration"), 1);
#pragma once

#include "core/DelayedRunner.h"
#include "core/MeterLink.h"
#include "platform/Platform.h"
#include "tests/support/LinkCore.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Overrides answer from the public script fields, which a test sets before the code under test
// runs; each driver, comms and record operation also appends its name to calls_ under lock_, so
// tests can check both counts and order.
class TFakeLink : public TMeterLink {
public:
    // Only the initial zero-filled meterSettings goes through SetUserConfigChecksum; a record a
    // test assigns later is answered exactly as given.
    explicit TFakeLink(const std::string& serial = "FT-FAKE-01") : TMeterLink(serial)
    {
        SetUserConfigChecksum(meterSettings);
    }

    // --- Script -------------------------------------------------------------
    bool loaded = true;
    TSoftwareFeatures sw;
    THardwareFeatures hw;
    CAppStyle appStyle = CAppStyle::asOSBased;
    std::string cableID = "VS836-001 Lumetto";
    TStrings gains;

    // What the meter holds and answers.
    SUserConfig meterSettings{};
    SAdjustment meterTable{};
    // For each of the six results, any value other than rsOK is returned to the caller unchanged.
    CResponse retrieveResult = CResponse::rsOK;
    CResponse setResult = CResponse::rsOK;
    CResponse storeResult = CResponse::rsOK;
    CResponse getTableResult = CResponse::rsOK;
    CResponse setTableResult = CResponse::rsOK;
    CResponse storeTableResult = CResponse::rsOK;

    // --- Record -------------------------------------------------------------
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Returns a copy taken under the lock, so a test can iterate it while handler threads keep
        // recording.
        return calls_;
    }
    int count(const std::string& name) const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<int>(std::count(calls_.begin(), calls_.end(), name));
    }
    void clearCalls()
    {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.clear();
    }
    // The last records handed to the meter.
    SUserConfig sentSettings{};
    SAdjustment sentTable{};

    // --- Overrides ----------------------------------------------------------
    std::string linkID() override { return "FakeLink"; }
    bool dllLoaded() override { return loaded; }
    TSoftwareFeatures SWFeatures() override { return sw; }
    THardwareFeatures HWFeatures() override { return hw; }
    CAppStyle AppStyle() override { return appStyle; }
    std::string CableID() override { return cableID; }
    void SetGainList(TStrings& Slist) override { Slist = gains; }

    // Answers from the same loaded flag as dllLoaded, so loaded = false makes both the load and
    // the loaded check fail.
    bool okLoadDriver() override
    {
        record("okLoadDriver");
        return loaded;
    }
    void connectDriver() override { record("connectDriver"); }
    // Unlike the other driver operations, which only record, this one also runs the base class's
    // disconnect.
    void disconnectDriver() override
    {
        record("disconnectDriver");
        TMeterLink::disconnectDriver();
    }
    void unloadDriver() override { record("unloadDriver"); }
    void openComms() override { record("openComms"); }
    void closeComms() override { record("closeComms"); }

    // With retrieveResult = rsTimeOut the caller's UserConfig is left as it was and rsTimeOut is
    // returned; the call is recorded either way.
    CResponse RetrieveUserConfiguration(SUserConfig& UserConfig) override
    {
        record("RetrieveUserConfiguration");
        if (retrieveResult == CResponse::rsOK)
            UserConfig = meterSettings;
        return retrieveResult;
    }
    CResponse SetUserConfiguration(const SUserConfig& UserConfig) override
    {
        record("SetUserConfiguration");
        sentSettings = UserConfig;
        return setResult;
    }
    CResponse StoreUserConfiguration(const SUserConfig& UserConfig) override
    {
        record("StoreUserConfiguration");
        sentSettings = UserConfig;
        return storeResult;
    }
    // Like RetrieveUserConfiguration: meterTable is copied out only when getTableResult is rsOK.
    CResponse GetLinearisation(SAdjustment& Linearise) override
    {
        record("GetLinearisation");
        if (getTableResult == CResponse::rsOK)
            Linearise = meterTable;
        return getTableResult;
    }
    CResponse SetLinearisation(const SAdjustment& Linearise) override
    {
        record("SetLinearisation");
        sentTable = Linearise;
        return setTableResult;
    }
    // Shares sentTable with SetLinearisation, so the later of the two calls decides its contents.
    CResponse StoreLinearisation(const SAdjustment& Linearise) override
    {
        record("StoreLinearisation");
        sentTable = Linearise;
        return storeTableResult;
    }

private:
    // Every recorded call goes through here, so the lock covers each push against concurrent
    // count(), calls() and clearCalls().
    void record(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(name);
    }

    // Mutable so that the const count() and calls() can take it.
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
};
