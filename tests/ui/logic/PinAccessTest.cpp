// Who may change what: the meter PIN and its lock bit, the PIN logged on
// with, and the installation's service PIN file.
#include "ui/logic/PinAccess.h"

#include "tests/support/FakeLink.h"
#include "tests/support/PlatformFixture.h"
#include "tests/support/WindowLogic.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Salt 00 01 .. 0f; the hashes of "4321" and "0000" after it.
const std::string Salt = "000102030405060708090a0b0c0d0e0f";
// Hash0000 belongs to the PIN 0000, which a service PIN file must never accept, so rows that use
// it show which line was taken.
const std::string Hash4321 = "b1b7da29d5d5015fa7243dd2c41989349a23f3052ea41d4ac29412c3a0611b7c";
const std::string Hash0000 = "3556c4bc34453058dce6b2728ff7abacf216832a79696862aeb7745d25bbe940";

// Lines end in CRLF; extra is appended after the Hash line so a row can add lines after an
// otherwise valid section.
std::string serviceFile(const std::string& salt, const std::string& hash, const std::string& extra = {})
{
    return "[ServicePIN]\r\nSalt=" + salt + "\r\nHash=" + hash + "\r\n" + extra;
}

TEST(ServicePINFile, AcceptsASaltedHashAndRefusesWhatCouldBeWrong)
{
    std::string error;
    const TServicePIN good = TServicePIN::FromText(serviceFile(Salt, Hash4321), error);
    EXPECT_TRUE(good.configured()) << error;
    EXPECT_TRUE(good.matches(4321));
    EXPECT_FALSE(good.matches(1234));
    // A zero PIN does not match, even though the file holds a valid salt and hash.
    EXPECT_FALSE(good.matches(0));

    // Hex digits in either case, keys in any case.
    std::string upper = Hash4321;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // LF line endings, a lowercase section name and mixed-case keys are all accepted.
    EXPECT_TRUE(TServicePIN::FromText("[servicepin]\nsalt=" + Salt + "\nHASH=" + upper + "\n", error).matches(4321));

    struct TBad {
        const char* why;
        std::string text;
        const char* says;
    };
    // Each row pairs a text with a fragment the error must contain. Rows with a stray line carry a
    // valid section as well, so only the stray line can cause the refusal, and a stray Hash0000
    // would change the result if it were taken.
    const TBad refused[] = {
        {"hashes 0000", serviceFile(Salt, Hash0000), "0000"},
        {"short salt", serviceFile(Salt.substr(0, 30), Hash4321), "Salt"},
        {"odd salt", serviceFile(Salt + "1", Hash4321), "Salt"},
        {"salt not hex", serviceFile("zz" + Salt.substr(2), Hash4321), "Salt"},
        {"no salt", "[ServicePIN]\nHash=" + Hash4321 + "\n", "Salt"},
        {"short hash", serviceFile(Salt, Hash4321.substr(2)), "Hash"},
        {"no hash", "[ServicePIN]\nSalt=" + Salt + "\n", "Hash"},
        {"unknown key", serviceFile(Salt, Hash4321, "PIN=4321\r\n"), "PIN"},
        {"unknown section", serviceFile(Salt, Hash4321, "[Other]\r\nA=1\r\n"), "Other"},
        {"no section", "Salt=" + Salt + "\n", "ServicePIN"},
        // What the ini class would forgive: a key before the section, and a
        // second key or section that would be silently passed over.
        {"key before the section", "Hash=" + Hash0000 + "\r\n" + serviceFile(Salt, Hash4321), "outside"},
        // Lines that open with a bracket but are no section do not end the
        // lines before the first one.
        {"key below a bracket without its end",
         "[ServicePIN\r\nSalt=" + Salt + "\r\nHash=" + Hash0000 + "\r\n" + serviceFile(Salt, Hash4321), "outside"},
        {"key below a lone bracket", "[\r\nHash=" + Hash0000 + "\r\n" + serviceFile(Salt, Hash4321), "outside"},
        {"a bracketed key", "[x]=1\r\nHash=" + Hash0000 + "\r\n" + serviceFile(Salt, Hash4321), "outside"},
        {"hash twice", serviceFile(Salt, Hash4321, "Hash=" + Hash0000 + "\r\n"), "\"Hash\" appears twice"},
        {"salt twice in other case", serviceFile(Salt, Hash4321, "SALT=" + Salt + "\r\n"), "appears twice"},
        {"section twice", serviceFile(Salt, Hash4321, "[servicepin]\r\nHash=" + Hash0000 + "\r\n"),
         "[servicepin] appears twice"},
    };
    for (const TBad& bad : refused) {
        const TServicePIN pin = TServicePIN::FromText(bad.text, error);
        EXPECT_FALSE(pin.configured()) << bad.why;
        // A refused file matches no PIN, not even 4321, whose hash a refused text may still hold.
        EXPECT_FALSE(pin.matches(4321)) << bad.why;
        EXPECT_NE(error.find(bad.says), std::string::npos) << bad.why << ": " << error;
    }
}

// Window logic state is reset both before and after each test so prompts and PIN state do not leak
// between tests.
class PinAccess : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        freeLinkOnTearDown = false;
        testsupport::ResetWindowLogic();
    }
    void TearDown() override
    {
        // The static link points at this fixture's own link_, which is destroyed with the fixture,
        // so it is cleared before that.
        TMeterLink::link = nullptr;
        testsupport::ResetWindowLogic();
        PlatformTest::TearDown();
    }
    // Sets the static link, the connected flag and the meter's wPassword, the inputs the
    // TPinAccess checks read.
    void connect(std::uint16_t wPassword)
    {
        TMeterLink::link = &link_;
        TMeterLink::connected = true;
        TMeterLink::userSettings.Advanced.wPassword = wPassword;
    }
    TFakeLink link_;
};

TEST_F(PinAccess, TableWithAndWithoutAServicePIN)
{
    std::string error;
    const TServicePIN service = TServicePIN::FromText(serviceFile(Salt, Hash4321), error);
    ASSERT_TRUE(service.configured());

    struct TRow {
        std::uint16_t wPassword;
        std::uint16_t loggedOn;
        bool withService;
        bool loggedOnResult, userLocked, advancedLocked;
    };
    // Columns: meter wPassword, PIN logged on with, whether the service PIN (4321) is set, then
    // the expected LoggedOn, user-locked and advanced-locked results. The service PIN logs on just
    // as the meter PIN does, but only when entered.
    const TRow rows[] = {
        // No PIN: always logged on.
        {0x0000, 0, false, true, false, false},
        {MeterPinLocksAll, 0, false, true, false, false},   // lock bit without a PIN
        // PIN 1234, advanced page only.
        {1234, 0, false, false, false, true},
        {1234, 1234, false, true, false, false},
        {1234, 4321, false, false, false, true},
        {1234, 4321, true, true, false, false},   // the service PIN
        // PIN 1234 with the whole frame locked; bit 15 is carried along.
        {MeterPinLocksAll | 1234, 0, false, false, true, true},
        {MeterPinLocksAll | 1234, 0, true, false, true, true},
        {MeterPinFlags | 1234, 1234, false, true, false, false},
        {MeterPinLocksAll | 1234, 4321, true, true, false, false},
    };
    for (const TRow& r : rows) {
        // An empty TServicePIN is set for rows without one, so a service PIN set by an earlier row
        // does not carry over.
        SetServicePIN(r.withService ? service : TServicePIN());
        connect(r.wPassword);
        LoggedOnPIN = r.loggedOn;
        SCOPED_TRACE(testing::Message() << "wPassword " << r.wPassword << " logged on " << r.loggedOn
                                        << (r.withService ? " with service PIN" : ""));
        EXPECT_EQ(TPinAccess::LoggedOn(), r.loggedOnResult);
        EXPECT_EQ(TPinAccess::UserSettingsLocked(), r.userLocked);
        EXPECT_EQ(TPinAccess::AdvancedSettingsLocked(), r.advancedLocked);
        // MeterHasPin looks only at the digit bits, so the lock bit alone, as in the second row,
        // gives false.
        EXPECT_EQ(TPinAccess::MeterHasPin(), (r.wPassword & MeterPinDigits) != 0);
    }
}

TEST_F(PinAccess, WithoutAValidLinkNothingIsLockedAndTheOperatorIsLoggedOff)
{
    connect(MeterPinLocksAll | 1234);
    LoggedOnPIN = 1234;
    TMeterLink::connected = false;
    EXPECT_FALSE(TPinAccess::MeterHasPin());
    // The only call since LoggedOnPIN was set to 1234 is MeterHasPin, so it is that check, seeing
    // no connection, that clears it.
    EXPECT_EQ(LoggedOnPIN, 0);
    EXPECT_TRUE(TPinAccess::LoggedOn());
    EXPECT_FALSE(TPinAccess::UserSettingsLocked());
}

TEST_F(PinAccess, ServicePINFileIsReadFromTheFolderAndARefusedOneIsReported)
{
    testsupport::TempFolder folder;
    // A folder without the file is not an error: no service PIN and no prompt.
    ReloadServicePIN(folder.path());
    EXPECT_FALSE(ServicePIN().configured());
    EXPECT_TRUE(prompt().empty());

    folder.write("ServicePIN.ini", serviceFile(Salt, Hash4321));
    ReloadServicePIN(folder.path());
    EXPECT_TRUE(ServicePIN().matches(4321));
    EXPECT_TRUE(prompt().empty());

    folder.write("ServicePIN.ini", serviceFile(Salt, Hash0000));
    ReloadServicePIN(folder.path());
    // The earlier load had set 4321; a refused file drops it rather than keeping the last good
    // one.
    EXPECT_FALSE(ServicePIN().configured());
    // The refusal is reported once, and the report names the file.
    EXPECT_EQ(prompt().count("ServicePIN.ini"), 1);
}

}  // namespace
