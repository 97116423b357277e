/*
 * Builds the about box's content from the current meter link and the board-information model. It
 * also limits what the web label may open to plain http or https addresses and bare host names.
 * TAboutBoxLogic reads the link, derives new content from what it showed before, and hands that
 * content to the view.
 */
#include "ui/logic/AboutBox.h"

#include <exception>

TAboutLinkInfo ReadAboutLinkInfo()
{
    TAboutLinkInfo info;
    TMeterLink* link = TMeterLink::link;
    // Without a connected link the result keeps valid false and empty fields.
    if (link == nullptr || !TMeterLink::valid())
        return info;
    info.valid = true;
    try {
        info.sCanonicalSerialNumber = link->sCanonicalSerialNumber();
        info.hasFPGA = link->hasHW(HardwareFeatures::hasFPGA);
        info.ElectronicsType = link->ElectronicsType();
    } catch (const std::exception& e) {
        // A link that cannot name its electronics shows as an OS-based board.
        SendDebugMessageMulti(clRed, std::string("About box: ") + e.what());
    }
    return info;
}

namespace {

TAboutLabel From(const TBoardLabel& label)
{
    return TAboutLabel{label.Caption, label.Colour, label.FontColour, true};
}

}  // namespace

TAboutContent AboutContent(const TAboutContent& before, const TAboutLinkInfo& link, const TBoardInformation& board)
{
    // Starting from the previous content keeps any field a branch leaves alone, such as a
    // boot-loader board's FPGA caption.
    TAboutContent c = before;
    c.VersionLabel = AboutTexts::Version;
    if (!link.valid) {
        c.BoardNameLabel = AboutTexts::NoBoard;
        // Only the captions are emptied; the labels' colours and visibility stay as they were.
        for (TAboutLabel* l : {&c.BoardLabel, &c.OSVerLabel, &c.AppVerLabel, &c.FPGAVerLabel})
            l->Caption.clear();
        return c;
    }
    c.BoardNameLabel = std::string(AboutTexts::BoardConnected) + "\r\nSerial N\u00BA : " + link.sCanonicalSerialNumber;
    // A PSoC4 board shows its boot-loader labels and hides the OS label. Any other type shows all
    // four labels from the model.
    if (link.ElectronicsType != CElectronicsType::etPSoC4) {
        c.BoardLabel = From(board.BoardLabel);
        c.OSVerLabel = From(board.OSVerLabel);
        c.AppVerLabel = From(board.AppVerLabel);
        c.FPGAVerLabel = From(board.FPGAVerLabel);
        c.FPGAVerLabel.Visible = link.hasFPGA;
    } else {
        c.BoardLabel = From(board.BLBoardLabel);
        c.AppVerLabel = From(board.BLAppVerLabel);
        c.OSVerLabel.Visible = false;
        c.FPGAVerLabel.Visible = link.hasFPGA;
    }
    return c;
}

std::string WebAddressToOpen(const std::string& caption)
{
    auto startsWith = [&](const char* prefix) { return caption.rfind(prefix, 0) == 0; };
    // An http or https address that holds a space, tab, line break or quote is refused as a whole.
    if (startsWith("https://") || startsWith("http://"))
        return caption.find_first_of(" \t\r\n\"'") == std::string::npos ? caption : std::string();
    if (caption.empty())
        return {};
    // A bare host name: letters, digits, dots and hyphens only.
    for (char ch : caption) {
        // Any other character, such as a slash or a colon, rejects the caption.
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                        ch == '.' || ch == '-';
        if (!ok)
            return {};
    }
    return "https://" + caption;
}

void TAboutBoxLogic::FormShow()
{
    FormShow(ReadAboutLinkInfo(), BoardInformation().Snapshot());
}

void TAboutBoxLogic::FormShow(const TAboutLinkInfo& link, const TBoardInformation& board)
{
    content_ = AboutContent(content_, link, board);
    view_.ShowContent(content_);
}

bool TAboutBoxLogic::OpenURL(const std::string& sURL)
{
    const std::string url = WebAddressToOpen(sURL);
    if (url.empty())
        return false;
    return view_.OpenWebAddress(url);
}
