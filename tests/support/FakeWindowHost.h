// The program a window's logic is part of, for a test of that logic alone:
// the windows added are walked in order as the main window's logic walks
// them (their settings pages too), and what they ask of the settings frame
// and of the main window is recorded. Needs `uilogic`.
//
//     testsupport::FakeWindowHost program;
//     program.add(pageLogic);
//     pageLogic.cbAutoSmoothClick();
//     EXPECT_EQ(program.interfaceChanges, 1);
#pragma once

#include "ui/logic/WindowPart.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class FakeWindowHost : public IWindowHost, public ISettingsPages, public ISettingsFrame {
public:
    FakeWindowHost() = default;
    FakeWindowHost(const FakeWindowHost&) = delete;
    FakeWindowHost& operator=(const FakeWindowHost&) = delete;
    ~FakeWindowHost() override
    {
        for (IWindowPart* window : windows)
            window->joinProgram(nullptr);
    }
    void add(IWindowPart& window)
    {
        windows.push_back(&window);
        window.joinProgram(this);
    }

    // --- IWindowHost -------------------------------------------------------
    ISettingsFrame* settingsFrame() override { return hasFrame ? this : nullptr; }
    ISettingsPages& settingsPages() override { return *this; }
    void resetMeter() override { ++resets; }
    void showUserStatus(const std::string& text) override { userStatus.push_back(text); }
    void showPinStatus(const std::string& text) override { pinStatus.push_back(text); }
    void enableAccessMenu(bool enable) override { accessMenu.push_back(enable); }
    void flowRowsRebuilt() override
    {
        for (IWindowPart* window : windows)
            window->flowRowsRebuilt();
    }
    void showMeterPage(TMeterPage page, bool shown) override { pages.push_back({page, shown}); }
    void showDiagnosticsCommand(bool shown) override { diagnosticsCommand.push_back(shown); }
    void enableRecordPages(bool enabled) override { recordPagesEnabled.push_back(enabled); }
    // The windows walked as the main window's logic walks them.
    bool runOutputTest(int analogModeItem, const TMeterClaim& claim) override
    {
        outputTests.push_back(analogModeItem);
        for (IWindowPart* window : windows)
            if (const std::optional<bool> changed = window->runOutputTest(analogModeItem, claim))
                return *changed;
        return false;
    }
    void showAboutBox() override { ++aboutBoxes; }

    // --- ISettingsPages: the windows walked --------------------------------
    std::string refusedFields() const override
    {
        std::string text;
        for (const IWindowPart* window : windows)
            if (const std::string page = window->refusedFields(); !page.empty())
                text += (text.empty() ? "" : "; ") + page;
        return text;
    }
    void forgetRefused() override { each(&IWindowPart::forgetRefused); }
    bool holdsTyping() const override
    {
        bool typed = false;
        for (const IWindowPart* window : windows)
            typed = window->holdsTyping() || typed;
        return typed;
    }
    void typingCommitted() override { each(&IWindowPart::typingCommitted); }
    void projectChanged() override { each(&IWindowPart::projectChanged); }
    void permissionsChanged() override { each(&IWindowPart::permissionsChanged); }
    void showSettings() override { each(&IWindowPart::showSettings); }
    void readBack(SUserConfig& s) override
    {
        for (IWindowPart* window : windows)
            window->readBack(s);
    }
    void readBackBefore(const IWindowPart* page, SUserConfig& s) override
    {
        for (IWindowPart* window : windows) {
            if (window == page)
                return;
            window->readBack(s);
        }
    }
    bool countsBothEdges() const override
    {
        return std::any_of(windows.begin(), windows.end(),
                           [](const IWindowPart* w) { return w->countsBothEdges(); });
    }
    void settingsSent() override { each(&IWindowPart::settingsSent); }

    // --- ISettingsFrame: recorded ------------------------------------------
    void interfaceChange() override { ++interfaceChanges; }
    void updateLater() override { ++typingRestarts; }
    void typingPauseEnded() override { ++typingPauses; }
    void setLowFlowCutOffHint(const std::string& hint) override { cutOffHint = hint; }
    bool sendSettings(bool store, std::string* error) override
    {
        sends.push_back(store);
        return !send || send(store, error);
    }
    void SetEnableControls() override { ++frameEnables; }
    void ShowSettingsFileStem(const std::string& sFile) override { fileStems.push_back(sFile); }
    void UpdateSettingsFromDisplay() override { ++frameReadBacks; }

    std::vector<IWindowPart*> windows;
    // False: the program has no settings frame.
    bool hasFrame = true;
    // What a send does (none: it succeeds).
    std::function<bool(bool store, std::string* error)> send;

    int resets = 0, interfaceChanges = 0, typingPauses = 0, frameEnables = 0, frameReadBacks = 0, aboutBoxes = 0;
    // Keystrokes in a page's number edit (the frame's typing pause restarted).
    int typingRestarts = 0;
    std::string cutOffHint;
    std::vector<bool> sends, accessMenu, diagnosticsCommand, recordPagesEnabled;
    // The tabs shown or hidden, in order; the output tests asked for (their
    // analogue mode items).
    std::vector<std::pair<TMeterPage, bool>> pages;
    std::vector<int> outputTests;
    std::vector<std::string> userStatus, pinStatus, fileStems;

private:
    void each(void (IWindowPart::*member)())
    {
        for (IWindowPart* window : windows)
            (window->*member)();
    }
};

}  // namespace testsupport
