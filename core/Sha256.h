// SHA-256 (FIPS 180-4) of a byte string, for the service PIN's stored hash.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

using TSha256Digest = std::array<std::uint8_t, 32>;

TSha256Digest Sha256(std::string_view bytes);
