/*
 * Builds a 256-entry table for a reflected 16-bit CRC once per object, then folds buffers through
 * it a byte at a time; an inverted result can be passed back in to continue over further buffers.
 */
#include "core/CRC16.h"

namespace {
constexpr std::uint16_t ReflectedPolynomial = 0xD3E9;
}

TCRC16::TCRC16()
{
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t r = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1u) ? static_cast<std::uint16_t>((r >> 1) ^ ReflectedPolynomial)
                         : static_cast<std::uint16_t>(r >> 1);
        table_[i] = r;
    }
}

std::uint16_t TCRC16::Calculate(const void* data, std::size_t length) const
{
    return Calculate(data, length, StartValue);
}

std::uint16_t TCRC16::Calculate(const void* data, std::size_t length, std::uint16_t previous) const
{
    if (data == nullptr) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Inverting `previous` restores the register the last call ended with; from StartValue 0xFFFF
    // the register starts at 0.
    std::uint16_t r = static_cast<std::uint16_t>(previous ^ 0xFFFF);
    for (std::size_t i = 0; i < length; ++i)
        r = static_cast<std::uint16_t>(table_[(bytes[i] ^ r) & 0xFF] ^ (r >> 8));
    return static_cast<std::uint16_t>(r ^ 0xFFFF);
}
