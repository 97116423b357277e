// The 16-bit CRC that closes firmware pages and FPGA images: a reflected CRC
// (polynomial 0x97CB, 0xD3E9 reflected) whose register starts at 0 and whose
// result is inverted. Calculate can be chained over several buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class TCRC16 {
public:
    TCRC16();

    // CRC of `length` bytes from the start value.
    std::uint16_t Calculate(const void* data, std::size_t length) const;

    // Continues a CRC: feeding the result for a first buffer in as `previous`
    // gives the CRC of both buffers one after the other. Null data gives 0;
    // a length of 0 gives `previous` back.
    std::uint16_t Calculate(const void* data, std::size_t length, std::uint16_t previous) const;

    // One entry of the byte table (0..255).
    std::uint16_t TableEntry(std::uint8_t index) const { return table_[index]; }

    static constexpr std::uint16_t StartValue = 0xFFFF;

private:
    std::array<std::uint16_t, 256> table_{};
};
