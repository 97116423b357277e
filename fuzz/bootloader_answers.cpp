// The boot-loader side of firmware programming (TBootLoader) on the answers
// of a boot-loader host library: the library is the scripted host
// (host/ScriptedHost.cpp) and the input its script - device lists with any
// count and serials without their NUL, open and operation results, status
// codes, and the progress, message and debug callbacks made from inside
// each call. Properties: the progress shown stays between 0 and 100 and
// every text reported is whole (no NUL inside).
#include "firmware/BootLoaderUtils.h"
#include "platform/Platform.h"

#include "FuzzSupport.h"
#include "host/HostScript.h"

#include <string>

namespace {

using fuzzhost::TScriptFn;

std::string HostName()
{
    return platform::programFolder() + "/fuzzhost";
}

TScriptFn* Script()
{
    return fuzzhost::Script(HostName() + ".DLL");
}

class TChecks final : public TReporter {
public:
    void ShowProgress(int iPercentage) override
    {
        FUZZ_CHECK(iPercentage >= 0 && iPercentage <= 100, "progress %d", iPercentage);
    }
    void ShowStatusIDX(int, const std::string& sMsg) override { Whole(sMsg); }
    void ShowMessage(int, TColor, const std::string& sMsg) override { Whole(sMsg); }
    void DebugMessage(int, const std::string& sMsg) override { Whole(sMsg); }

private:
    static void Whole(const std::string& s) { FUZZ_CHECK(s.find('\0') == std::string::npos, "a text with a NUL"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Script()(data, size);
    TChecks checks;
    TBootLoader loader(&checks);
    loader.processMessages = [] {};
    FUZZ_CHECK(loader.LoadDLL(HostName()), "the host library does not bind");
    const std::string file = fuzz::ScratchFile("App.cyacd", ":00000000\r\n");
    const CHostDriver driver = size && (data[0] & 1) ? CHostDriver::hdCypress : CHostDriver::hdFTDI;
    loader.ResetUSB("VS836-900 Tessiq Link", driver, true, false);
    (void)loader.StatusUSB();
    loader.CyErase(file, "VS836-900 Tessiq Link", driver);
    loader.CyVerify(file, "VS836-900 Tessiq Link", driver);
    loader.CyProgram(file, " VS836-900 Tessiq Link ", driver);
    loader.ResetUSB("VS836-900 Tessiq Link", driver, false, false);
    loader.CloseConnection(true);
    loader.UnloadDLL();
    return 0;
}
