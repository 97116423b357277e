// The user settings file. The input is the file's text. Property: settings
// read from any text, written and read again, are the settings that were
// written: the text written the second time is the text written the first
// time. (With no link the file form is the one that keeps the correction
// pairs in the settings record.)
#include "core/MeterLink.h"

#include "FuzzSupport.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Every input starts from the same records.
    TMeterLink::userSettings = SUserConfig{};
    TMeterLink::pulseInputLinearisation = SAdjustment{};

    TMeterLink::getUserSettingsFromText(std::string(std::string_view(reinterpret_cast<const char*>(data), size)));
    const std::string written = TMeterLink::getUserSettingsAsText();
    const SUserConfig settings = TMeterLink::userSettings;
    const SAdjustment table = TMeterLink::pulseInputLinearisation;

    TMeterLink::getUserSettingsFromText(written);
    const std::string again = TMeterLink::getUserSettingsAsText();
    FUZZ_CHECK(again == written, "first written:\n%s\nthen:\n%s", written.c_str(), again.c_str());

    // Reading the same text twice gives the same records.
    TMeterLink::userSettings = settings;
    TMeterLink::pulseInputLinearisation = table;
    TMeterLink::getUserSettingsFromText(written);
    const SUserConfig reread = TMeterLink::userSettings;
    TMeterLink::getUserSettingsFromText(written);
    FUZZ_CHECK(std::memcmp(&reread, &TMeterLink::userSettings, sizeof reread) == 0);
    return 0;
}
