// The main window's reporter for the boot-loader manager: it passes every
// report, unchanged, to the Hardware Control window's reporter while that
// window exists, and drops it otherwise.
//
//     TreporterBridge bridge;
//     bridge.target = [] { return HardwareForm ? HardwareForm->Reporter() : nullptr; };
//     manager.createBootloader(&bridge);
//
// Main thread, like the boot-loader that reports through it.
#pragma once

#include <functional>
#include <string>

#include "firmware/BootLoaderUtils.h"

class TreporterBridge : public TReporter {
public:
    // The reporter to forward to, asked anew for every report; null drops it.
    std::function<TReporter*()> target;

    void ShowProgress(int iPercentage) override
    {
        if (TReporter* r = current())
            r->ShowProgress(iPercentage);
    }
    void ShowStatusIDX(int iIndex, const std::string& sMsg) override
    {
        if (TReporter* r = current())
            r->ShowStatusIDX(iIndex, sMsg);
    }
    void ShowMessage(int iCode, TColor Colour, const std::string& sMsg) override
    {
        if (TReporter* r = current())
            r->ShowMessage(iCode, Colour, sMsg);
    }
    void DebugMessage(int iCode, const std::string& sMsg) override
    {
        if (TReporter* r = current())
            r->DebugMessage(iCode, sMsg);
    }

private:
    TReporter* current() const { return target ? target() : nullptr; }
};
