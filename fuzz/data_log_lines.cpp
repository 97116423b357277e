// The record lines of the diagnostic data log (".XLF"), read back by
// XlfReadRecordLine. The first byte picks plain lines or scrambled ones
// (with the log's key), the rest is the line. Properties: a line taken has
// whole hexadecimal pairs after its 13-character head, gives its time key
// and milliseconds from that head, and its bytes, scrambled again with the
// line's own key, are the line's digits; a record written as a line reads
// back as itself.
#include "core/DataLogFiles.h"
#include "core/DqtUtils.h"
#include "core/Scrambler.h"
#include "core/ScramblerKeys.h"

#include "FuzzSupport.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::TInput in(data, size);
    const bool scrambled = (in.Take<std::uint8_t>() & 1) != 0;
    const std::string line(in.Rest());
    std::unique_ptr<TScrambler> scrambler;
    if (scrambled)
        scrambler = std::make_unique<TScrambler>(ScramblerKeys().byDiagnosticLogKey);

    std::uint32_t key = 0;
    int ms = -1;
    std::vector<std::uint8_t> bytes;
    if (!XlfReadRecordLine(line, scrambler.get(), key, ms, bytes)) {
        FUZZ_CHECK(ms == -1 && bytes.empty(), "a refused line gave values");
        return 0;
    }
    std::string body = line;
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n'))
        body.pop_back();
    FUZZ_CHECK(body.size() == 13 + 2 * bytes.size(), "%zu bytes from a line of %zu", bytes.size(), body.size());
    FUZZ_CHECK(HexDigits(key, 8) == Upper(body.substr(0, 8)), "key %08X from %s", key, body.substr(0, 8).c_str());
    FUZZ_CHECK(ms >= 0 && ms <= 999 && std::to_string(1000 + ms).substr(1) == body.substr(9, 3));

    std::vector<std::uint8_t> again = bytes;
    if (scrambler) {
        scrambler->Initialise(key);
        scrambler->BlockEncode(again.data(), again.data(), again.size());
    }
    const std::string digits = again.empty() ? std::string() : BytesToHex(again.data(), static_cast<std::uint16_t>(again.size()));
    if (again.size() < 0xFFFF)
        FUZZ_CHECK(digits == Upper(body.substr(13)), "the bytes are not the line's digits");

    // The record written anew (at a moment of its own) reads back as itself.
    const TDateTime when = EncodeDateTime(2024, 5, 3, 14, 5, 9, 42);
    const std::string written = XlfRecordLine(when, bytes.data(), bytes.size(), scrambler.get());
    std::uint32_t key2 = 0;
    int ms2 = 0;
    std::vector<std::uint8_t> back;
    FUZZ_CHECK(XlfReadRecordLine(written, scrambler.get(), key2, ms2, back), "a line written is refused");
    FUZZ_CHECK(back == bytes && ms2 == 42, "a line written does not read back");
    return 0;
}
