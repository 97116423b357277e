// The accessor's 36 slots on the base and on both adapters: what each
// points at, forwards or raises.
#include "core/config/ConfigAccess.h"

#include "ConfigTestSupport.h"
#include "core/config/Kiv3_3Configuration.h"
#include "core/config/LegacyConfiguration.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// Renders a bool as the table below expects it.
std::string yesNo(bool b)
{
    return b ? "true" : "false";
}

// Where a slot's answer points, as a word of the table below.
struct TTarget {
    const unsigned char* record = nullptr;
    std::size_t size = 0;
    const void* table = nullptr;
    const void* tension = nullptr;

    // Checks in order: null, the adjustment table, the loaded tension, then an offset into the
    // record's half-open range [record, record + size); a pointer 48 bytes past the record start
    // gives "+48", and anything else gives "elsewhere".
    std::string where(const void* p) const
    {
        if (p == nullptr)
            return "null";
        if (p == table)
            return "table";
        if (p == tension)
            return "tension";
        const auto* b = static_cast<const unsigned char*>(p);
        if (record != nullptr && b >= record && b < record + size)
            return "+" + std::to_string(b - record);
        return "elsewhere";
    }
};

// Both models live in the fixture, and the adapters under test point into them.
class ConfigAccess : public TConfigTest {
protected:
    void SetUp() override
    {
        TConfigTest::SetUp();
        // With 6 MHz set, getSamplingRateMHz answers 6 on both adapters.
        kiv33.SysConfig.Capture.Sampling = CSamplingRate::sr6MHz;
        legacy.SysConfig.Capture.Sampling = CSamplingRate::sr6MHz;
    }

    // Calls a slot and says what came of it.
    static std::string outcome(const std::function<std::string()>& call)
    {
        // Only EConfigAccessError becomes text; any other exception fails the test.
        try {
            return call();
        } catch (const EConfigAccessError& e) {
            return std::string("raises ") + e.what();
        }
    }

    TKiv3_3Configuration kiv33;
    TLegacyConfiguration legacy;
};

TEST_F(ConfigAccess, EverySlotOfTheBaseAndBothAdapters)
{
    TConfigAccess base;
    TKiv3_3ConfigAccess kiv33Access(&kiv33);
    TLegacyConfigAccess legacyAccess(&legacy);
    // The base has no model, so an empty target: a non-null pointer from it would print
    // "elsewhere".
    const TTarget none;
    const TTarget kiv33Target{reinterpret_cast<const unsigned char*>(&kiv33.SysConfig), sizeof kiv33.SysConfig,
                              &kiv33.AdjTable3255, &kiv33.fLoadedTension};
    const TTarget legacyTarget{reinterpret_cast<const unsigned char*>(&legacy.SysConfig), sizeof legacy.SysConfig,
                               &legacy.AdjTable3225, &legacy.fLoadedTension};
    const std::string missing = folder.file("missing.BSF");
    // The Kiv3_3 model's own hex, so reloading it succeeds without changing anything.
    const std::string kiv33Hex = kiv33.SaveToHex();  // loading it changes nothing

    using Slot = std::function<std::string(TConfigAccess&, const TTarget&)>;
    // Wraps a pointer-returning member into a Slot; the call goes through a base reference, so
    // virtual dispatch reaches each adapter's version.
    const auto ptr = [](auto member) -> Slot {
        return [member](TConfigAccess& a, const TTarget& t) { return t.where((a.*member)()); };
    };
    // One row per slot, giving the expected text for the base, the Kiv3_3 adapter and the legacy
    // adapter; "raises" rows quote the exception message as thrown.
    const struct {
        const char* slot;
        Slot call;
        const char *base, *kiv33, *legacy;
    } slots[] = {
        {"pRunParameters", ptr(&TConfigAccess::pRunParameters), "raises pRunParameters not implemented", "+0", "+0"},
        {"pPingSignal", ptr(&TConfigAccess::pPingSignal), "raises pPingSignal not implemented",
         "raises pPingSignal not implemented", "+48"},
        {"pKiv3_3PingSignal", ptr(&TConfigAccess::pKiv3_3PingSignal), "raises pKiv3_3PingSignal not implemented", "+48",
         "raises pKiv3_3PingSignal not implemented"},
        {"pCapture", ptr(&TConfigAccess::pCapture), "raises pCapture not implemented", "+72", "+72"},
        {"pPreProcess", ptr(&TConfigAccess::pPreProcess), "raises pPreProcess not implemented", "+100", "+100"},
        {"pProcess", ptr(&TConfigAccess::pProcess), "null", "null", "+220"},
        {"pKiv3_3Process", ptr(&TConfigAccess::pKiv3_3Process), "raises pKiv3_3Process not implemented", "+220",
         "raises pKiv3_3Process not implemented"},
        {"pPostProcess", ptr(&TConfigAccess::pPostProcess), "raises pPostProcess not implemented",
         "raises pPostProcess not implemented", "+320"},
        {"pKiv3_3PostProcess", ptr(&TConfigAccess::pKiv3_3PostProcess), "raises pKiv3_3PostProcess not implemented",
         "+320", "raises pKiv3_3PostProcess not implemented"},
        {"pAdjustment", ptr(&TConfigAccess::pAdjustment), "raises pAdjustment not implemented", "+322", "+322"},
        {"pToFInitialValue", ptr(&TConfigAccess::pToFInitialValue), "raises pTofInitialValue not implemented", "+608",
         "+608"},
        {"pToFMonopole", ptr(&TConfigAccess::pToFMonopole), "null", "+660", "+660"},
        {"pToFSideband", ptr(&TConfigAccess::pToFSideband), "null", "+756", "null"},
        {"pToFThreshold", ptr(&TConfigAccess::pToFThreshold), "raises pTofThreshold not implemented", "+612",
         "raises pTofThreshold not implemented"},
        {"pKiv3_3ToFReference", ptr(&TConfigAccess::pKiv3_3ToFReference), "null", "+804", "null"},
        {"pToFReference", ptr(&TConfigAccess::pToFReference), "null", "null", "+888"},
        {"pAveraging", ptr(&TConfigAccess::pAveraging), "raises pAveraging not implemented", "+1054", "+1130"},
        {"pAuto", ptr(&TConfigAccess::pAuto), "raises pAuto not implemented", "+1092", "+1168"},
        {"pControls", ptr(&TConfigAccess::pControls), "raises pControls not implemented", "+1122", "+1198"},
        {"pwChecksum", ptr(&TConfigAccess::pwChecksum), "raises pwChecksum not implemented", "+1302", "+1378"},
        // The sensor specification forms: the Kiv3_3 model's so far.
        {"save", [&](TConfigAccess& a, const TTarget&) { return yesNo(a.save(folder.file("x.SS3"))); },
         "raises Save not implementd", "true", "raises Save not implementd"},
        {"saveToText", [](TConfigAccess& a, const TTarget&) { return a.saveToText().substr(0, 15); },
         "raises saveToText not implemented", "[RunParameters]", "raises saveToText not implemented"},
        {"Load (file)", [&](TConfigAccess& a, const TTarget&) { return yesNo(a.Load(folder.file("x.SS3"), true)); },
         "raises Load not implemented", "true", "raises Load not implemented"},
        {"LoadBinary", [&](TConfigAccess& a, const TTarget&) { return yesNo(a.LoadBinary(missing)); },
         "raises loadbinary not implemented", "false", "false"},
        {"LoadFromText", [](TConfigAccess& a, const TTarget&) { return yesNo(a.LoadFromText("[x]", false)); },
         "raises LoadFromText not implemented", "false", "raises LoadFromText not implemented"},
        {"LoadFromHex", [&](TConfigAccess& a, const TTarget&) { return yesNo(a.LoadFromHex(kiv33Hex)); },
         "raises loadfromhex not implemented", "true", "false"},
        {"SaveBinaryToIni",
         [](TConfigAccess& a, const TTarget&) {
             TMemIniFile ini;
             const bool ok = a.SaveBinaryToIni(ini);
             // The Size key shows which record was written: 1304 bytes for Kiv3_3, 1380 for
             // legacy.
             return yesNo(ok) + " " + ini.ReadString("DETAIL", "Size", "");
         },
         "raises SaveBinary not implemented", "true 1304", "true 1380"},
        {"Load (ini)",
         [](TConfigAccess& a, const TTarget&) {
             TMemIniFile ini;
             return yesNo(a.Load(ini, false));
         },
         "raises load from inifile not implemented", "false", "raises load from inifile not implemented"},
        {"Save (ini)",
         [](TConfigAccess& a, const TTarget&) {
             TMemIniFile ini;
             return yesNo(a.Save(ini));
         },
         "raises Save not implemented", "true", "raises Save not implemented"},
        {"Send",
         [&](TConfigAccess& a, const TTarget&) {
             std::string sError;
             // No link is made current in this test, and both adapters report failure with the
             // error text "Locked".
             const bool ok = a.Send(false, sError);
             return yesNo(ok) + " " + sError;
         },
         "raises Send not implemented", "false Locked", "false Locked"},
        {"getSamplingRateMHz", [](TConfigAccess& a, const TTarget&) { return std::to_string(a.getSamplingRateMHz()); },
         "raises getSamplingRateMHz not implemented", "6.000000", "6.000000"},
        {"pAdjTableRef", ptr(&TConfigAccess::pAdjTableRef), "raises pAdjTable not implemented", "table", "table"},
        {"LogTable", [](TConfigAccess& a, const TTarget&) { return std::to_string(a.LogTable(144)); },
         "raises LogTable not implemented", "0.100000", "0.100000"},
        {"Check", [&](TConfigAccess& a, const TTarget&) { return yesNo(a.Check()); }, "raises Check not implemented",
         "raises Check not implemented", "false"},
        {"ploadedTension", ptr(&TConfigAccess::ploadedTension), "raises pLoadedTension not implemented", "tension",
         "tension"},
        {"CalculateCubicSpline",
         [&](TConfigAccess& a, const TTarget&) {
             SAdjustment curve{};
             curve.fEnd = 7.0f;
             a.CalculateCubicSpline(&curve);
             // The lambda reads the legacy model's table whichever accessor it calls, so only the
             // legacy column shows fEnd 7 turned into fFSV.
             return "fFSV " + std::to_string(legacy.AdjTable3225.fFSV);
         },
         "raises Calculate cubic spline not implemented", "raises Calculate cubic spline not implemented",
         "fFSV 7.000000"},
    };
    // The interface has 36 slots, one row each, so a slot missing from the table fails here.
    ASSERT_EQ(std::size(slots), 36u) << "one row per slot of the interface";
    for (const auto& s : slots) {
        SCOPED_TRACE(s.slot);
        // Each row runs against the base and both adapters, each with its own target.
        EXPECT_EQ(outcome([&] { return s.call(base, none); }), s.base);
        EXPECT_EQ(outcome([&] { return s.call(kiv33Access, kiv33Target); }), s.kiv33);
        EXPECT_EQ(outcome([&] { return s.call(legacyAccess, legacyTarget); }), s.legacy);
    }
}

TEST_F(ConfigAccess, PointersAreAlignedAndWriteIntoTheModel)
{
    TKiv3_3ConfigAccess kiv33Access(&kiv33);
    TLegacyConfigAccess legacyAccess(&legacy);
    for (TConfigAccess* a : {static_cast<TConfigAccess*>(&kiv33Access), static_cast<TConfigAccess*>(&legacyAccess)}) {
        // The records are byte-packed, so these pointers are checked for alignment before the test
        // writes through them; the offsets +608 and +1302 (for Kiv3_3) and +1378 (for legacy) are
        // multiples of the needed alignment.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a->pToFInitialValue()) % alignof(float), 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a->pwChecksum()) % alignof(std::uint16_t), 0u);
        *a->pToFInitialValue() = 61.5f;
        *a->pwChecksum() = 0xBEEF;
        *a->ploadedTension() = 0.25f;
        // A sampling index of 9 lies outside the known rates.
        a->pCapture()->Sampling = static_cast<CSamplingRate>(9);
        EXPECT_EQ(a->getSamplingRateMHz(), 2.0f) << "an index out of range counts as 2 MHz";
    }
    // Each write through an adapter landed in its model's record or field.
    EXPECT_EQ(val(kiv33.SysConfig.Kiv3_3ToF.fInitialValue), 61.5f);
    EXPECT_EQ(val(legacy.SysConfig.ToF.fInitialValue), 61.5f);
    EXPECT_EQ(val(kiv33.SysConfig.wChecksum), 0xBEEF);
    EXPECT_EQ(val(legacy.SysConfig.wChecksum), 0xBEEF);
    EXPECT_EQ(kiv33.fLoadedTension, 0.25f);
    EXPECT_EQ(legacy.fLoadedTension, 0.25f);
}

TEST_F(ConfigAccess, DestroyingAnAccessorLeavesItsModel)
{
    auto model = std::make_unique<TLegacyConfiguration>();
    auto access = std::make_unique<TLegacyConfigAccess>(model.get());
    // Points into the model's record, not into the accessor.
    SAdjustment* curve = access->pAdjustment();
    // Destroying the accessor must leave the model it was given intact.
    access.reset();
    curve->fEnd = 3.0f;  // still the model's
    // The adjustment pointer views the 3225 record's output adjustment, so the write to fEnd shows
    // up as that view's fFSV.
    EXPECT_EQ(model->SysConfig3225().OutputAdjParams.fFSV, 3.0f);
}

}  // namespace
