// The USB cable selector's decisions: list the interface cables, take the
// only one or let the operator pick one of several, and ask the link
// factory for the link that fits the chosen cable.
//
// It talks to the main window's status bar through TSelectorStatus and to
// the operator's pick through TCablePicker (the Qt dialog implements it);
// the cable listing is a function, by default the FTDI driver's, so that a
// caller can put another source of cables in its place. The main window's
// connect timer calls it whenever no meter is connected:
//
//     int count = 0;
//     if (!selector.okMakeMeterConnection(count, false) && count > 0) ask(...);
//
// Main thread only: the listing and the link factory wait with the
// message-pumping delay.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/GlobalTypes.h"
#include "core/drivers/D2XXDriver.h"

class TLinkMaker;

// The main window's status bar as the selector writes it: panel 2 the
// connection progress, panel 3 the meter.
class TSelectorStatus {
public:
    virtual ~TSelectorStatus() = default;
    virtual void SetPanelText(int panel, const std::string& text) = 0;
};

// The operator's choice among several cables.
class TCablePicker {
public:
    virtual ~TCablePicker() = default;
    // Shows the lines, in order, modally; answers the index of the line the
    // operator picked, or -1 when the dialog was closed without a pick.
    virtual int PickCable(const std::vector<std::string>& lines) = 0;
};

// The cables present now; with a non-empty description only those of that
// description.
using TCableLister = std::function<std::vector<TUSBItem>(const std::string& sDeviceDescription)>;

// The default listing: a fresh FTDI driver object for each listing, vendor
// $0403, product $6001; empty when the D2XX library cannot be loaded.
std::vector<TUSBItem> ListD2XXCables(const std::string& sDeviceDescription);
// The same listing through the D2XX library loaded by another name (as
// TD2XXDriverObject takes it).
TCableLister D2XXCableLister(std::string libraryFile);

// How a pick in the dialog ended.
enum class CPickResult { prOK, prAbort, prCancel };

class TUSBSelector {
public:
    // A null factory means the program's LinkFactoryForm, looked up at each
    // request; a null status or picker means none (no panel is written; with
    // several cables nothing can be picked and the request fails).
    explicit TUSBSelector(TLinkMaker* factory = nullptr, TSelectorStatus* status = nullptr,
                          TCablePicker* picker = nullptr, TCableLister lister = ListD2XXCables);

    void setFactory(TLinkMaker* factory) { factory_ = factory; }
    void setStatus(TSelectorStatus* status) { status_ = status; }
    void setPicker(TCablePicker* picker) { picker_ = picker; }
    void setLister(TCableLister lister);

    // Lists the cables and reports their number; True when a link has been
    // made (loaded or not: the caller waits for the connection). One cable
    // is taken without asking; with several the operator picks one.
    bool okMakeMeterConnection(std::int32_t& iConnectionCount, bool defaultToKiv3_3);

    // Reconnects to a known cable after the meter restarted: the first cable
    // of the board type's description whose serial, read as a decimal
    // number, equals `Serial` read the same way.
    bool okConnectToSpecificDevice(CBoardType boardType, const std::string& Serial,
                                   bool defaultToKiv3_3);
    // Waits 1.5 s, then retries okConnectToSpecificDevice with the current
    // interface serial every 0.2 s and waits for the connected flag, each
    // for at most the current link's start-up time-out.
    bool okWaitForReconnection(CBoardType boardType, bool defaultToKiv3_3);

    // The dialog's two steps, for a picker that drives them itself.
    // Lists the cables again and answers the dialog's lines
    // ("[" + serial + "] " + description, in list order).
    std::vector<std::string> DialogLines();
    // The operator picked line `index` of the last listing: asks the factory
    // for its link. prOK when a link exists afterwards; otherwise the
    // message "Failed to load driver for " + description, and prAbort. An
    // index outside the listing is prCancel.
    CPickResult LineChosen(int index);

    // The cables found last.
    const std::vector<TUSBItem>& oUSBConnectionList() const { return oUSBConnectionList_; }
    bool defaultToKiv3_3() const { return defaultToKiv3_3_; }

private:
    TLinkMaker* factory() const;
    void setPanel(int panel, const std::string& text);
    void listCables(const std::string& sDeviceDescription);

    TLinkMaker* factory_;
    TSelectorStatus* status_;
    TCablePicker* picker_;
    TCableLister lister_;
    std::vector<TUSBItem> oUSBConnectionList_;
    bool defaultToKiv3_3_ = false;
};
