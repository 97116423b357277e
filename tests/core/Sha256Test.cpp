// SHA-256 against published vectors.
#include "core/Sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Two lower-case hex digits per byte; the buffer holds the two digits and the terminating zero.
std::string hex(const TSha256Digest& d)
{
    std::string out;
    char buf[3];
    for (std::uint8_t b : d) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

TEST(Sha256, PublishedVectors)
{
    // The empty input still gets one padded block.
    EXPECT_EQ(hex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks of padding.
    EXPECT_EQ(hex(Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 1000 bytes fill 15 blocks of 64 and leave 40, which the padding turns into a sixteenth
    // block.
    EXPECT_EQ(hex(Sha256(std::string(1000, 'a'))),
              "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

}  // namespace
