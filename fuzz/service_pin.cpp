// The installation's service PIN file "ServicePIN.ini". The input is the
// file. Properties: a file is either taken (no message) or refused with a
// message and no service PIN; the file read from the program's folder
// gives what its text gives; a file taken is refused once its section or
// its Hash key is written a second time; a Salt or Hash line put in at any
// line of a file taken makes it refused (inside the section it is written
// twice, outside it stands outside: a line that opens with "[" but is no
// section, above the real one, hides nothing); PIN 0 never matches.
#include "ui/logic/PinAccess.h"

#include "FuzzSupport.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const TServicePIN pin = TServicePIN::FromText(text, error);
    FUZZ_CHECK(pin.configured() == error.empty(), "configured %d with the message \"%s\"", pin.configured(),
               error.c_str());
    FUZZ_CHECK(error.empty() || error.rfind("The service PIN file \"ServicePIN.ini\" ", 0) == 0, "%s",
               error.c_str());
    FUZZ_CHECK(!pin.matches(0) && !pin.matches(10000));

    fuzz::ScratchFile(TServicePIN::FileName, text);
    std::string fromFolderError;
    const TServicePIN fromFolder = TServicePIN::FromFolder(fuzz::ScratchFolder(), fromFolderError);
    FUZZ_CHECK(fromFolder.configured() == pin.configured() && fromFolderError == error, "%s / %s", error.c_str(),
               fromFolderError.c_str());

    if (pin.configured()) {
        for (const char* extra : {"\r\n[ServicePIN]\r\n", "\r\nHash=00\r\n", "\r\n[servicepin]\r\nSalt=00\r\n"}) {
            std::string refusal;
            FUZZ_CHECK(!TServicePIN::FromText(text + extra, refusal).configured(), "taken with %s", extra);
            FUZZ_CHECK(!refusal.empty());
        }
        // At the start of each line (the first 64).
        std::vector<std::size_t> starts{0};
        for (std::size_t i = 0; i < text.size() && starts.size() < 64; ++i)
            if (text[i] == '\n')
                starts.push_back(i + 1);
        for (const std::size_t at : starts)
            for (const char* line : {"Salt=00112233445566778899AABBCCDDEEFF\r\n", "Hash=00\r\n"}) {
                std::string refusal;
                const std::string with = text.substr(0, at) + line + text.substr(at);
                FUZZ_CHECK(!TServicePIN::FromText(with, refusal).configured(), "taken with %s at %zu", line, at);
            }
    }
    return 0;
}
