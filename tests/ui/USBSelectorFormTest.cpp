// The cable selector's dialog, headless: its layout, the lines it shows,
// a click on a line and closing it without one, and the whole several-cable
// request through the form with a scripted link factory.
#include "ui/DialogService.h"
#include "ui/USBSelectorForm.h"

#include "core/LinkFactory.h"
#include "core/MeterLink.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// One QApplication for the whole test program, made by whichever test
// needs it first.
void ensureApplication()
{
    // QApplication is a single object per process, so a later test reuses the one already made
    // instead of constructing a second.
    if (QApplication::instance())
        return;
    // Test mode points QStandardPaths at test locations, so anything the dialog code stores goes
    // there and not into the user's own folders.
    QStandardPaths::setTestModeEnabled(true);
    // argc and argv are static because QApplication keeps references to them for its whole life,
    // and locals would go out of scope when this function returns.
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Reports its driver as loaded and does nothing on unload, so a link made in these tests never
// needs a real driver library.
class TLoadedLink : public TMeterLink {
public:
    using TMeterLink::TMeterLink;
    bool dllLoaded() override { return true; }
    void disconnectDriver() override { TMeterLink::disconnectDriver(); }
    void unloadDriver() override {}
};

// Makes a link for one description only.
class TOneKindMaker : public TLinkMaker {
public:
    // Each request is recorded in order as "cableID|USBSerial", including those that make no link.
    // The cases compare this list.
    std::vector<std::string> asked;
    void getMeterLinkFromCableID(const std::string& cableID, const std::string& USBSerial, bool) override
    {
        asked.push_back(cableID + "|" + USBSerial);
        // Only this description gets a link. For any other, TMeterLink::link stays as it was,
        // which is null in the cases, and the form then reports a driver failure.
        if (cableID == "VS836-361 Dorvex") {
            delete TMeterLink::link;
            TMeterLink::link = new TLoadedLink(USBSerial);
        }
    }
    void getMeterLinkFromBoardType(CBoardType, const std::string&, bool, bool) override {}
    std::string driverError() const override { return {}; }
};

class TOkPrompt : public platform::Prompt {
public:
    // Collects each message body. ask always answers Ok, so no message box waits for input.
    std::vector<std::string> texts;
    platform::PromptAnswer ask(const std::string&, const std::string& text, platform::PromptButtons,
                               platform::PromptIcon) override
    {
        texts.push_back(text);
        return platform::PromptAnswer::Ok;
    }
};

// Runs the dialog for real (its own event loop), as the program's runner
// does, so that the tests can click in it.
class TExecRunner final : public ModalRunner {
public:
    // exec runs the dialog's own event loop until it is accepted, rejected or closed. A timer
    // queued by WhenShown fires inside that loop.
    int run(QDialog& dialog) override { return dialog.exec(); }
};

class USBSelectorFormTest : public testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        // TMeterLink::link and connected are static and shared by every test in the program. SetUp
        // starts from no link, and TearDown deletes the link and resets both.
        TMeterLink::link = nullptr;
        platform::setPrompt(&prompt_);
        setModalRunner(&runner_);
    }
    void TearDown() override
    {
        delete TMeterLink::link;
        TMeterLink::link = nullptr;
        TMeterLink::connected = false;
        platform::setPrompt(nullptr);
        setModalRunner(nullptr);
    }

    // Runs `act` on the dialog once it is running modally.
    static void WhenShown(TUSBSelectorForm& form, std::function<void()> act)
    {
        // A zero-delay single shot runs act on the next turn of the event loop, which is the
        // dialog's exec loop, so the dialog is already visible and modal. Using the form as
        // context drops the call if the form is destroyed first.
        QTimer::singleShot(0, &form, [&form, act = std::move(act)] {
            EXPECT_TRUE(form.isVisible());
            EXPECT_TRUE(form.isModal());
            act();
        });
    }

    static QStringList Lines(const QListWidget* list)
    {
        QStringList lines;
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        return lines;
    }

    static void ClickLine(QListWidget* list, int row)
    {
        // visualItemRect is in viewport coordinates, so the click goes to the viewport at the
        // line's centre.
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }

    TOkPrompt prompt_;
    TExecRunner runner_;
};

TEST_F(USBSelectorFormTest, LayoutOfTheDialog)
{
    TUSBSelectorForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Select meter to interface with"));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(form.size(), QSize(341, 114));
    ASSERT_NE(form.ListBox1, nullptr);
    EXPECT_EQ(form.ListBox1->objectName(), QStringLiteral("ListBox1"));
    EXPECT_EQ(form.ListBox1->geometry(), QRect(10, 8, 319, 97));
    EXPECT_EQ(form.ListBox1->parentWidget(), &form);
}

TEST_F(USBSelectorFormTest, ClickOnALineEndsTheDialogWithThatLine)
{
    TUSBSelectorForm form;
    QStringList seen;
    WhenShown(form, [&] {
        seen = Lines(form.ListBox1);
        ClickLine(form.ListBox1, 1);
    });
    EXPECT_EQ(form.PickCable({"[FT1] VS836-361 Dorvex", "[FT2] VS836-001 Lumetto"}), 1);
    EXPECT_EQ(seen, (QStringList{"[FT1] VS836-361 Dorvex", "[FT2] VS836-001 Lumetto"}));
    EXPECT_FALSE(form.isVisible());
    // The list is emptied once the dialog ends.
    EXPECT_EQ(form.ListBox1->count(), 0);
}

TEST_F(USBSelectorFormTest, ClosingTheDialogPicksNothing)
{
    TUSBSelectorForm form;
    WhenShown(form, [&] { form.close(); });
    // Closing without a click returns -1.
    EXPECT_EQ(form.PickCable({"[FT1] VS836-361 Dorvex", "[FT2] VS836-361 Dorvex"}), -1);
    EXPECT_EQ(form.ListBox1->count(), 0);

    // Shown again, it holds only the new lines.
    QStringList seen;
    // The second showing must hold only the new line, which checks that the earlier lines were
    // cleared and not appended to.
    WhenShown(form, [&] {
        seen = Lines(form.ListBox1);
        form.reject();
    });
    EXPECT_EQ(form.PickCable({"[FT9] VS836-052 Process Lumetto"}), -1);
    EXPECT_EQ(seen, QStringList{"[FT9] VS836-052 Process Lumetto"});
}

TEST_F(USBSelectorFormTest, SeveralCablesThroughTheForm)
{
    struct Case {
        const char* name;
        int click;  // -1: the dialog is closed
        bool result;
        std::vector<std::string> asked;
        std::vector<std::string> messages;
        std::vector<std::pair<int, std::string>> panels;
    } cases[] = {
        {"supported cable clicked", 0, true, {"VS836-361 Dorvex|FT1"}, {},
         {{2, "USB Connection selected"}, {3, "Meter:FT1"}}},
        {"unsupported cable clicked", 1, false, {"VS836-999 Gizmo|FT2"},
         {"Failed to load driver for VS836-999 Gizmo"},
         {{2, "USB Connection selected"}, {3, "Meter:FT2"}}},
        {"dialog closed", -1, false, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture, so each one deletes any link left by the last case and
        // clears the recorded prompt texts.
        delete TMeterLink::link;
        TMeterLink::link = nullptr;
        prompt_.texts.clear();

        TOneKindMaker maker;
        TUSBSelectorForm form;
        std::vector<std::pair<int, std::string>> panels;
        form.setStatusPanel([&](int panel, const std::string& text) { panels.emplace_back(panel, text); });
        form.Selector().setFactory(&maker);
        int listings = 0;
        // The lister is counted and answers the same two cables, FT1 and FT2, each time it is
        // called.
        form.Selector().setLister([&](const std::string&) {
            ++listings;
            return std::vector<TUSBItem>{{0, "FT1", "VS836-361 Dorvex"}, {1, "FT2", "VS836-999 Gizmo"}};
        });
        WhenShown(form, [&] {
            if (c.click < 0)
                form.close();
            else
                ClickLine(form.ListBox1, c.click);
        });
        int count = 0;
        EXPECT_EQ(form.okMakeMeterConnection(count, false), c.result);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(listings, 2);
        EXPECT_EQ(maker.asked, c.asked);
        EXPECT_EQ(prompt_.texts, c.messages);
        EXPECT_EQ(panels, c.panels);
        // A link exists exactly when the request succeeded.
        EXPECT_EQ(TMeterLink::link != nullptr, c.result);
    }
}

}  // namespace
