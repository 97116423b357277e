// The about box's content per kind of board, and the web label's address.
#include "ui/logic/AboutBox.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records every content shown and every address opened, and counts hides. OpenWebAddress always
// reports success.
class TRecordingAboutView : public IAboutView {
public:
    void ShowContent(const TAboutContent& content) override { shown.push_back(content); }
    bool OpenWebAddress(const std::string& url) override
    {
        opened.push_back(url);
        return true;
    }
    void HideBox() override { ++hidden; }
    std::vector<TAboutContent> shown;
    std::vector<std::string> opened;
    int hidden = 0;
};

// Only the style, name and FPGA presence vary. The versions and status are fixed, so label
// differences between cases come from those three inputs through ApplyHardwareStatus.
TBoardInformation Board(CAppStyle style, const char* name, bool fpga)
{
    TBoardInformation info;
    TBoardStatusInput in;
    in.AppStyle = style;
    in.BoardName = name;
    in.OSVer = "7.8.10";
    in.AppVer = "3.3.05";
    in.byAppStatus = 0x42;
    in.hasFPGA = fpga;
    in.FPGAVer = "1.0.05";
    ApplyHardwareStatus(info, in);
    return info;
}

TEST(AboutBox, ContentPerBoard)
{
    TRecordingAboutView view;
    TAboutBoxLogic logic(view);
    // Before any FormShow, Content holds the constructor's board text.
    EXPECT_EQ(logic.Content().BoardNameLabel, "No Flowmeter connected");  // as designed

    // A Dorvex: the four labels as the Hardware Control window has them.
    const TBoardInformation dorvex = Board(CAppStyle::asOSBased, "Dorvex", true);
    logic.FormShow({true, "FTDOR001", CElectronicsType::etdsPIC, true}, dorvex);
    // view.shown.back() is the content passed by the latest FormShow.
    TAboutContent c = view.shown.back();
    EXPECT_EQ(c.VersionLabel, "Version: 4.3.29");
    EXPECT_EQ(c.BoardNameLabel, "Board connected...\r\nSerial N\u00BA : FTDOR001");
    EXPECT_EQ(c.BoardLabel, (TAboutLabel{"Board : Dorvex", 0xA02060, 0xFFFFFF, true}));
    EXPECT_EQ(c.OSVerLabel.Caption, "OS : 7.8.10");
    EXPECT_TRUE(c.OSVerLabel.Visible);
    // The App label's colours are taken from what ApplyHardwareStatus set on the board
    // information, not fixed by the test.
    EXPECT_EQ(c.AppVerLabel, (TAboutLabel{"App : 3.3.05", dorvex.AppVerLabel.Colour, dorvex.AppVerLabel.FontColour, true}));
    EXPECT_EQ(c.FPGAVerLabel.Caption, "FPGA : 1.0.05");
    EXPECT_TRUE(c.FPGAVerLabel.Visible);

    // A boot-loader board: board and application from the boot-loader
    // panel, no OS line; the FPGA label keeps its text.
    const TBoardInformation tessiq = Board(CAppStyle::asBootloader, "Tessiq Link", false);
    logic.FormShow({true, "MTSQ0001", CElectronicsType::etPSoC4, false}, tessiq);
    c = view.shown.back();
    EXPECT_EQ(c.BoardLabel, (TAboutLabel{"Board : Tessiq Link", 0xFF0000, 0xFFFFFF, true}));
    // The boot-loader caption has extra spaces after "App".
    EXPECT_EQ(c.AppVerLabel.Caption, "App   : 3.3.05");
    EXPECT_FALSE(c.OSVerLabel.Visible);
    EXPECT_FALSE(c.FPGAVerLabel.Visible);
    // Hidden, the FPGA label still keeps its caption.
    EXPECT_EQ(c.FPGAVerLabel.Caption, "FPGA : 1.0.05");

    // A Lumetto has no FPGA line.
    logic.FormShow({true, "FTLUM001", CElectronicsType::etdsPIC, false}, Board(CAppStyle::asOSBased, "Lumetto", false));
    c = view.shown.back();
    EXPECT_EQ(c.BoardLabel.Caption, "Board : Lumetto");
    EXPECT_FALSE(c.FPGAVerLabel.Visible);

    // Then no meter: "No Board connected" and empty version labels.
    logic.FormShow({}, tessiq);
    // With {} there is no meter: every version caption is emptied, not only hidden.
    c = view.shown.back();
    EXPECT_EQ(c.BoardNameLabel, "No Board connected");
    for (const TAboutLabel* l : {&c.BoardLabel, &c.OSVerLabel, &c.AppVerLabel, &c.FPGAVerLabel})
        EXPECT_EQ(l->Caption, "");

    // An OS-based board again shows its OS line again.
    logic.FormShow({true, "FTLUM001", CElectronicsType::etdsPIC, false}, Board(CAppStyle::asOSBased, "Lumetto", false));
    // OS visibility is worked out on each FormShow, so it does not stay off after the boot-loader
    // board.
    EXPECT_TRUE(view.shown.back().OSVerLabel.Visible);

    logic.OKBtnClick();
    // OKBtnClick hides the box exactly once.
    EXPECT_EQ(view.hidden, 1);
}

TEST(AboutBox, WebLabelOpensOnlyWebAddresses)
{
    const struct {
        const char* caption;
        const char* opened;
    } cases[] = {
        {"www.example.com", "https://www.example.com"},
        {"https://www.example.com/support", "https://www.example.com/support"},
        {"http://example.com", "http://example.com"},
        {"", ""},
        {"file:///etc/passwd", ""},
        {"www.example.com; rm -rf ~", ""},
        {"https://example.com/a b", ""},
        {"javascript:alert(1)", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebAddressToOpen(c.caption), c.opened) << c.caption;

    TRecordingAboutView view;
    TAboutBoxLogic logic(view);
    logic.WebSiteLabelClick();
    ASSERT_EQ(view.opened.size(), 1u);
    EXPECT_EQ(view.opened[0], "https://www.example.com");
    // A non-web address is refused without calling the view, so opened still holds only the
    // label's address.
    EXPECT_FALSE(logic.OpenURL("file:///etc/passwd"));
    EXPECT_EQ(view.opened.size(), 1u);
}

}  // namespace
