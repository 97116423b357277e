// The fixture of tests that run the link core: each test starts and ends
// with the link core as at program start (ResetLinkCore) and with a
// scripted prompt and an in-memory settings store installed.
//
//     class MyTest : public testsupport::PlatformTest {};
//     TEST_F(MyTest, Something) { ...; EXPECT_TRUE(prompt().empty()); }
//
// A fixture that needs a main-thread service of its own (the Qt one) hands
// it to the constructor. A link that the code under test made is freed in
// TearDown; a link the test owns must be let go (TMeterLink::link = nullptr)
// or outlive the fixture's TearDown.
#pragma once

#include "tests/support/LinkCore.h"
#include "tests/support/PlatformServices.h"

#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

class PlatformTest : public testing::Test {
protected:
    explicit PlatformTest(platform::MainThread* mainThread = nullptr) : mainThread_(mainThread) {}

    void SetUp() override
    {
        ResetLinkCore();
        services_ = std::make_unique<PlatformServices>(mainThread_);
    }
    void TearDown() override
    {
        if (freeLinkOnTearDown)
            FreeCurrentLink();
        ResetLinkCore();
        services_.reset();
    }

    ScriptedPrompt& prompt() { return services_->prompt; }
    MemorySettingsStore& store() { return services_->store; }

    // False for a test that owns the current link itself.
    bool freeLinkOnTearDown = true;

private:
    platform::MainThread* mainThread_;
    std::unique_ptr<PlatformServices> services_;
};

}  // namespace testsupport
