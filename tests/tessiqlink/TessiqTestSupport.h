// What the TessiqLink2_0 tests share: the folders of the test doubles, a
// scripted prompt, the library's exports as typed pointers, a recorder of
// the host callbacks, and a fixture that loads the library beside the
// complete CabrixFTDI double.
#pragma once

#include "platform/Platform.h"
#include "tessiqlink/CabrixFTDIApi.h"
#include "core/drivers/TessiqLink2_0Api.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/tessiqlink/extra/CabrixFTDIDouble.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessiqtest {

inline const char* const kLoadFailedText = "Can not load communications DLL.\nProgram must close";
inline const char* const kNotLoadedText =
    "Can not initialise communications driver <CabrixFTDI.dll>.\nProgram must close";

// bin/tessiq-doubles/<name>: a copy of the library and, except in "none",
// a CabrixFTDI double beside it.
inline std::string doublesFolder(const std::string& name)
{
    return platform::programFolder() + "/tessiq-doubles/" + name;
}

inline std::string doublePath(const std::string& name)
{
    return doublesFolder(name) + "/libCabrixFTDI.so";
}

// True when the file is open in this process (asks without opening it).
inline bool isOpen(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

// Answers every question with Ok and records it.
class ScriptedPrompt : public testsupport::ScriptedPrompt {
public:
    ScriptedPrompt() : testsupport::ScriptedPrompt(platform::PromptAnswer::Ok) {}
};

// Every export of the library as a typed pointer.
struct Exports {
#define TESSIQ_TEST_FIELD(name, result, params) TessiqLink2_0Api::name##_fn* name = nullptr;
    VARSEN_TESSIQLINK2_0_EXPORTS(TESSIQ_TEST_FIELD)
#undef TESSIQ_TEST_FIELD

    // Binds every name through `lookup`; false when one is missing.
    template <typename Lookup>
    bool bind(Lookup lookup)
    {
        bool all = true;
#define TESSIQ_TEST_BIND(name, result, params)                                     \
    name = reinterpret_cast<TessiqLink2_0Api::name##_fn*>(lookup(#name));          \
    all = all && name != nullptr;
        VARSEN_TESSIQLINK2_0_EXPORTS(TESSIQ_TEST_BIND)
#undef TESSIQ_TEST_BIND
        return all;
    }
};

// The host's side of the callbacks: the block handed to Initialise points
// at these functions with the recorder as the context.
struct HostRecorder {
    struct Call {
        std::string kind;
        void* context = nullptr;
        const void* address = nullptr;  // the text or record pointer as received
        std::uint32_t code = 0, size = 0;
    };
    std::vector<Call> calls;
    bool throwFromCallbacks = false;

    TessiqLink2_0Api::SHostCallbacks block(std::uintptr_t window = 0)
    {
        return {this, window, &connect, &disconnect, &message, &sysMessage, &status, &flowStatus};
    }

    static void add(void* context, Call call)
    {
        auto* self = static_cast<HostRecorder*>(context);
        call.context = context;
        self->calls.push_back(call);
        if (self->throwFromCallbacks)
            throw std::runtime_error("host handler failed");
    }
    static void connect(void* context, const char* serial) { add(context, {"connect", nullptr, serial}); }
    static void disconnect(void* context) { add(context, {"disconnect"}); }
    static void message(void* context, std::uint32_t code, std::uint32_t size, const char* data)
    {
        add(context, {"message", nullptr, data, code, size});
    }
    static void sysMessage(void* context, const char* text) { add(context, {"sysMessage", nullptr, text}); }
    static void status(void* context, const SBoardInfo* board) { add(context, {"status", nullptr, board}); }
    static void flowStatus(void* context, const SFlowInfo* info) { add(context, {"flowStatus", nullptr, info}); }
};

// The library loaded by name from bin/tessiq-doubles/complete, with the
// CabrixFTDI double it loaded beside itself.
class LoadedLibrary : public testing::Test {
protected:
    void SetUp() override
    {
        platform::setPrompt(&prompt);
        std::string error;
        library = platform::loadLibrary(TessiqLink2_0Api::LibraryFileName, doublesFolder("complete"), &error);
        ASSERT_NE(library, nullptr) << error;
        ASSERT_TRUE(exports.bind([this](const char* name) { return platform::librarySymbol(library, name); }));
        // The double beside the library, not one found elsewhere.
        ASSERT_TRUE(isOpen(doublePath("complete")));
        cabrixHandle = dlopen(doublePath("complete").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(cabrixHandle, nullptr);
        auto getControl = reinterpret_cast<CabrixDouble_Control_fn*>(dlsym(cabrixHandle, CabrixDoubleControlName));
        ASSERT_NE(getControl, nullptr);
        cabrix = getControl();
        cabrix->reset();
    }

    void TearDown() override
    {
        if (cabrixHandle)
            dlclose(cabrixHandle);
        platform::unloadLibrary(library);
        platform::setPrompt(nullptr);
    }

    const CabrixDoubleLog& log() const { return *cabrix->log(); }

    // The block as the double received it.
    CabrixFTDIApi::SInitDLLParams receivedBlock() const
    {
        CabrixFTDIApi::SInitDLLParams block;
        std::memcpy(&block, log().initParams, sizeof block);
        return block;
    }

    ScriptedPrompt prompt;
    platform::Library* library = nullptr;
    void* cabrixHandle = nullptr;
    const CabrixDoubleControl* cabrix = nullptr;
    Exports exports;
};

}  // namespace tessiqtest
