// The link factory: makes the one current meter link (TMeterLink::link)
// that fits an interface cable's description or a board type, connects it
// and loads its communication library.
//
// It owns the four communication-library wrappers for the whole life of the
// program and hands the right one to each link it makes; a link uses its
// wrapper and never frees it. Each wrapper unloads its library when the
// factory goes. The program makes one factory at start-up and keeps it to
// the end; the cable selector is its only caller:
//
//     TLinkFactoryForm factory;                 // becomes LinkFactoryForm
//     LinkFactoryForm->getMeterLinkFromCableID("VS836-361 Dorvex", "FT1234", false);
//     if (TMeterLink::link != nullptr && !TMeterLink::link->dllLoaded())
//         status(LinkFactoryForm->driverError());
//
// Every request that names a known board first disconnects and frees the
// current link, so at most one link exists; a cable description outside
// the table changes nothing. Main thread only: the Lumetto path waits for
// the meter's first status with the message-pumping delay.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/GlobalTypes.h"

class TKiv3_2_25;
class TKiv3_2M;
class TLibraryWrapper;
class TKiv3_3;
class TTessiqLink2_0;
class TMeterLink;

// What the cable selector asks of the link factory (a scripted one in tests).
class TLinkMaker {
public:
    virtual ~TLinkMaker() = default;
    virtual void getMeterLinkFromCableID(const std::string& cableID, const std::string& USBSerial,
                                         bool defaultToKiv3_3) = 0;
    virtual void getMeterLinkFromBoardType(CBoardType boardType, const std::string& USBSerial,
                                           bool defaultToKiv3_3, bool ForceDefault) = 0;
    // Why the current link's library did not load; empty when it loaded.
    virtual std::string driverError() const = 0;
};

class TLinkFactoryForm final : public TLinkMaker {
public:
    // The files the four wrappers load; the program uses the libraries'
    // usual names, tests may point a wrapper elsewhere.
    struct TLibraryFiles {
        std::string Kiv3_2_25;
        std::string Kiv3_2M;
        std::string Kiv3_3;
        std::string TessiqLink;
        static TLibraryFiles Defaults();
    };

    // Makes the four wrappers (nothing is loaded yet) and installs the FTDI
    // driver as the link core's USB port cycler. The first factory made
    // becomes LinkFactoryForm until it is destroyed.
    TLinkFactoryForm();
    explicit TLinkFactoryForm(const TLibraryFiles& files);
    // Frees the current link when it is one of this factory's (it
    // disconnects and unloads through its wrapper, which must still exist),
    // then destroys the wrappers, each unloading its library.
    ~TLinkFactoryForm() override;
    TLinkFactoryForm(const TLinkFactoryForm&) = delete;
    TLinkFactoryForm& operator=(const TLinkFactoryForm&) = delete;

    // The board type of the (already trimmed) description; for an unknown
    // one only a log line, the current link and every flag stay as they are.
    void getMeterLinkFromCableID(const std::string& cableID, const std::string& USBSerial,
                                 bool defaultToKiv3_3) override;

    // Disconnects and frees the current link, then makes the link of the
    // board type (none for types without a link) and announces nLinkChange.
    // With a serial the link is connected and its library loaded; a library
    // that does not load leaves the link current but not loaded. Board type
    // 5 runs the Kiv3_3 start-up detector and ends on the Kiv3_2_25 library
    // when the meter calls for it; on the Kiv3_3 library the meter is then
    // taken as connected (the connect handling of the link core runs with
    // the cable's serial). Without a serial the link is only made.
    void getMeterLinkFromBoardType(CBoardType boardType, const std::string& USBSerial,
                                   bool defaultToKiv3_3, bool ForceDefault) override;

    // Makes a Kiv3_2_25 (or Kiv3_3) link current, connects it and loads its
    // library; no nLinkChange.
    void getKiv3225Link(const std::string& USBSerial);
    void getKiv33Link(const std::string& USBSerial);

    // Why the current link's library did not load: its wrapper's last error
    // text. Empty when there is no current link, when it is not one of this
    // factory's, or when its library loaded.
    std::string driverError() const override;

    // The wrappers, one per communication library.
    TKiv3_2_25& Kiv3_2_251() { return *Kiv3_2_251_; }
    TKiv3_2M& Kiv3_2M1() { return *Kiv3_2M1_; }
    TKiv3_3& Kiv3_31() { return *Kiv3_31_; }
    TTessiqLink2_0& TessiqLink1_11() { return *TessiqLink1_11_; }

private:
    // Makes `made` the current link, remembering which wrapper it uses.
    void makeCurrent(TMeterLink* made, TLibraryWrapper* wrapper);
    void connectAndLoad(TMeterLink& current);
    void getLumettoLink(const std::string& USBSerial, bool defaultToKiv3_3, bool ForceDefault);
    // A link of the board type on its wrapper, not yet current; null for a
    // type without one.
    TMeterLink* makeLink(CBoardType boardType, const std::string& USBSerial, bool defaultToKiv3_3,
                         TLibraryWrapper*& wrapper);

    std::unique_ptr<TKiv3_2_25> Kiv3_2_251_;
    std::unique_ptr<TKiv3_2M> Kiv3_2M1_;
    std::unique_ptr<TKiv3_3> Kiv3_31_;
    std::unique_ptr<TTessiqLink2_0> TessiqLink1_11_;

    // The last link made here, and its wrapper: compared with the current
    // link only, never used once another link has taken its place.
    TMeterLink* lastMade_ = nullptr;
    TLibraryWrapper* lastWrapper_ = nullptr;
};

// The program's one factory (null before it is made and after it is gone).
extern TLinkFactoryForm* LinkFactoryForm;
