// The script entry of the scripted host library (ScriptedHost.cpp), for a
// target that drives one of our wrappers on it. The library stays loaded
// for the whole run (its script is set before each input) and is released
// when the program ends.
#pragma once

#include "fuzz/FuzzSupport.h"
#include "platform/Platform.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzhost {

using TScriptFn = void(const std::uint8_t*, std::size_t);

// `library` as the wrapper under test names it (platform::loadLibrary).
inline TScriptFn* Script(const std::string& library)
{
    class THost {
    public:
        explicit THost(const std::string& name) : lib_(platform::loadLibrary(name))
        {
            FUZZ_CHECK(lib_ != nullptr, "cannot load %s", name.c_str());
            script = reinterpret_cast<TScriptFn*>(platform::librarySymbol(lib_, "FuzzHost_Script"));
            FUZZ_CHECK(script != nullptr, "the host library has no FuzzHost_Script");
        }
        ~THost() { platform::unloadLibrary(lib_); }
        THost(const THost&) = delete;
        THost& operator=(const THost&) = delete;
        TScriptFn* script = nullptr;

    private:
        platform::Library* lib_;
    };
    static THost host(library);
    return host.script;
}

}  // namespace fuzzhost
