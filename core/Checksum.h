// The 16-bit word checksum that closes the meters' settings and
// configuration records: the wrap-around sum of little-endian words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline std::uint16_t WordSum16(const void* data, std::size_t wordCount)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < wordCount; ++i)
        sum = static_cast<std::uint16_t>(sum + (bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return sum;
}

// For a record whose last field is the 16-bit checksum of all words before it.
template <typename Record>
std::uint16_t RecordChecksum(const Record& record)
{
    static_assert(sizeof(Record) % 2 == 0, "checksummed records hold whole words");
    return WordSum16(&record, sizeof(Record) / 2 - 1);
}
