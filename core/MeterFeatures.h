// What a link's meter offers, as two 32-bit sets in which bit n stands for
// the member of ordinal n. Bits that name no member are dropped when a set
// is made from a word, so no reader ever sees them.
#pragma once

#include <cstdint>
#include <initializer_list>

enum class SoftwareFeatures : std::uint8_t {
    hasZeroNull,
    hasRefAmp,
    hasRefPhase,
    hasChirp,
    hasBatchMode,
    hasAutoPosition,
    hasTotal,
    hasAccTotal,
    hasAutoBlocks,
    hasMedian,
    hasOffsetAdjust,
    hasPingPhase,
    hasRetrievableConfig,
    hasSidebands,
    hasPingMulti,
    hasMonopole,
    hasThreshold,
    hasReferenceToF,
    hasInternalSerial,
    hasUserConfigInNVMOnly,
    hasCommsModeControl,
    hasRHButResetTotalDisable,
    hasFilteredFlow,
    hasKiv33Calibration,
    hasSeparatePulseInputConfig,
    hasNoFluidAlarm,
    hasKiv33SoSAdjust,
    hasLoggingDisabled,
};

enum class HardwareFeatures : std::uint8_t {
    hasLCD,
    hasTemperatureInput,
    hasDiffAmp,
    hasOneWireMode,
    hasFrequency,
    hasRelay,
    hasAnalog,
    hasAnalogFull,
    hasAGC,
    hasApp,
    hasSanityCheck,
    hasFPGA,
    hasBlocks,
    hasBlockThresholds,
    hasSIUnitsOnly,
    hasAGCConditions,
    hasInputPins,
    hasPulseInput,
    usePhaseToF,
};

template <typename E> struct FeatureCount;
template <> struct FeatureCount<SoftwareFeatures> {
    static constexpr unsigned value = 28;
};
template <> struct FeatureCount<HardwareFeatures> {
    static constexpr unsigned value = 19;
};

template <typename Feature>
class TFeatureSet {
public:
    static constexpr unsigned MemberCount = FeatureCount<Feature>::value;
    static constexpr std::uint32_t KnownBits = (std::uint32_t{1} << MemberCount) - 1;

    constexpr TFeatureSet() = default;
    constexpr TFeatureSet(std::initializer_list<Feature> features)
    {
        for (Feature f : features)
            bits_ |= Bit(f);
    }

    // A set from its stored word; bits that name no member are ignored.
    static constexpr TFeatureSet FromWord(std::uint32_t word)
    {
        TFeatureSet set;
        set.bits_ = word & KnownBits;
        return set;
    }

    constexpr std::uint32_t Word() const { return bits_; }
    constexpr bool Contains(Feature f) const { return (bits_ & Bit(f)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }

    constexpr TFeatureSet& Include(Feature f)
    {
        bits_ |= Bit(f);
        return *this;
    }
    constexpr TFeatureSet& Exclude(Feature f)
    {
        bits_ &= ~Bit(f);
        return *this;
    }

    // Union, difference and intersection: a + b, a - b, a * b.
    friend constexpr TFeatureSet operator+(TFeatureSet a, TFeatureSet b) { return FromWord(a.bits_ | b.bits_); }
    friend constexpr TFeatureSet operator-(TFeatureSet a, TFeatureSet b) { return FromWord(a.bits_ & ~b.bits_); }
    friend constexpr TFeatureSet operator*(TFeatureSet a, TFeatureSet b) { return FromWord(a.bits_ & b.bits_); }
    friend constexpr bool operator==(TFeatureSet a, TFeatureSet b) = default;

private:
    static constexpr std::uint32_t Bit(Feature f)
    {
        const unsigned n = static_cast<unsigned>(f);
        return n < MemberCount ? (std::uint32_t{1} << n) : 0;
    }

    std::uint32_t bits_ = 0;
};

using TSoftwareFeatures = TFeatureSet<SoftwareFeatures>;
using THardwareFeatures = TFeatureSet<HardwareFeatures>;

static_assert(sizeof(TSoftwareFeatures) == 4 && sizeof(THardwareFeatures) == 4);
