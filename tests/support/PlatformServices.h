// The platform services a test installs, for the life of the object: a
// scripted prompt, an in-memory settings store and, when given, a
// main-thread service (the fallback queue otherwise). Everything is put
// back to the fallbacks afterwards.
//
//     testsupport::PlatformServices services;
//     services.prompt.answers = {platform::PromptAnswer::Yes};
//     ...
//     EXPECT_EQ(services.prompt.count("Changes not yet saved"), 1);
//
// PlatformTest (PlatformFixture.h) is the fixture that also resets the link
// core around each test.
#pragma once

#include "platform/Platform.h"
#include "tests/support/MemorySettingsStore.h"
#include "tests/support/ScriptedPrompt.h"

namespace testsupport {

class PlatformServices {
public:
    explicit PlatformServices(platform::MainThread* mainThread = nullptr) : mainThread_(mainThread)
    {
        if (mainThread_)
            platform::setMainThread(mainThread_);
        platform::setPrompt(&prompt);
        platform::setSettingsStore(&store);
    }
    ~PlatformServices()
    {
        platform::setSettingsStore(nullptr);
        platform::setPrompt(nullptr);
        if (mainThread_)
            platform::setMainThread(nullptr);
    }
    PlatformServices(const PlatformServices&) = delete;
    PlatformServices& operator=(const PlatformServices&) = delete;

    ScriptedPrompt prompt;
    MemorySettingsStore store;

private:
    platform::MainThread* mainThread_;
};

}  // namespace testsupport
