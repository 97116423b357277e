// The about box's content and decisions: the program's title and version,
// and, with a meter connected, which board it is and the versions of its
// operating system, application and FPGA, taken from the board-information
// model (the labels of the Hardware Control window).
//
//     TAboutBoxLogic logic(view);       // view: the Qt form
//     logic.FormShow();                 // reads the current link and the model
//     logic.WebSiteLabelClick();        // opens the maker's web site
//
// Main thread (FormShow reads the current link).
#pragma once

#include <string>

#include "core/GlobalTypes.h"
#include "core/MeterLink.h"
#include "ui/logic/BoardInformation.h"

namespace AboutTexts {
inline constexpr const char* Title = "Varsen Interface Software";
inline constexpr const char* Version = "Version: 4.3.29";
inline constexpr const char* Company = "Varsen Enterprises Ltd.";
inline constexpr const char* Address = "1 Example Street, Exampletown EX1 2AB";
inline constexpr const char* Copyright = "Copyright \u00A9 Varsen Enterprises Ltd. All rights reserved.";
inline constexpr const char* WebSite = "www.example.com";
inline constexpr const char* NoBoard = "No Board connected";
inline constexpr const char* BoardConnected = "Board connected...";
}  // namespace AboutTexts

// One of the four version labels.
struct TAboutLabel {
    std::string Caption;
    TColor Colour = clBlack;
    TColor FontColour = clWhite;
    bool Visible = true;
    bool operator==(const TAboutLabel&) const = default;
};

struct TAboutContent {
    std::string VersionLabel = AboutTexts::Version;
    // "No Flowmeter connected" until the box is first shown.
    std::string BoardNameLabel = "No Flowmeter connected";
    TAboutLabel BoardLabel{"Board :"};
    TAboutLabel OSVerLabel{"OS :"};
    TAboutLabel AppVerLabel{"App :"};
    TAboutLabel FPGAVerLabel{"FPGA :"};
    bool operator==(const TAboutContent&) const = default;
};

// What the box needs of the current link.
struct TAboutLinkInfo {
    bool valid = false;
    std::string sCanonicalSerialNumber;
    CElectronicsType ElectronicsType = CElectronicsType::etdsPIC;
    bool hasFPGA = false;
};

// From the current link; valid False without one that is connected.
TAboutLinkInfo ReadAboutLinkInfo();

// The content after a showing, from the content shown before (a boot-loader
// board's FPGA label keeps its text).
TAboutContent AboutContent(const TAboutContent& before, const TAboutLinkInfo& link,
                           const TBoardInformation& board);

// The address the web label opens: "https://" + the caption for a bare host
// name, the caption itself for an http or https address, and "" for
// anything else (nothing is opened then).
std::string WebAddressToOpen(const std::string& caption);

class IAboutView {
public:
    virtual ~IAboutView() = default;
    virtual void ShowContent(const TAboutContent& content) = 0;
    // Opens a web address in the desktop's browser; False when it could not.
    virtual bool OpenWebAddress(const std::string& url) = 0;
    virtual void HideBox() = 0;
};

class TAboutBoxLogic {
public:
    explicit TAboutBoxLogic(IAboutView& view) : view_(view) {}

    void FormShow();
    void FormShow(const TAboutLinkInfo& link, const TBoardInformation& board);
    void OKBtnClick() { view_.HideBox(); }
    void WebSiteLabelClick() { OpenURL(AboutTexts::WebSite); }
    bool OpenURL(const std::string& sURL);

    const TAboutContent& Content() const { return content_; }

private:
    IAboutView& view_;
    TAboutContent content_;
};
