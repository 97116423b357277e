/*
 * Holds the state of a hardware-control window in a THardwareState that the view draws, and each
 * setter updates one part and calls changed() with a flag naming what to redraw. It loads
 * application, OS and FPGA images from files and sends them to the meter over the current link
 * page by page, erasing first. Long erases and transfers run inside a TBusyScope, which marks the
 * window busy and holds a meter claim that keepsMeter checks between steps, so work stops if the
 * meter changes. Link access, delays and message pumping go through function members set in the
 * constructor. Listener methods hand link reports to relay_, which runs them later.
 */
#include "ui/logic/HardwareControl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <ios>

#include "core/DqtUtils.h"
#include "core/Scrambler.h"
#include "firmware/BootloaderManagement.h"
#include "platform/Platform.h"
#include "ui/logic/LinkOperation.h"

namespace {

namespace fs = std::filesystem;

// The file-info panels show the first colour while an image is parsing and the second once it has
// loaded.
constexpr TColor clLoadingInfo = clCream;
constexpr TColor clLoadedInfo = clMoneyGreen;

// Relay kinds.
constexpr std::uint32_t kStatusWork = 1;

// Panel 0 shows this text whenever fpgaMethods finds no FPGA methods on the link.
const char* const kNoFPGA = "No FPGA on this meter";

// The extension with its dot, upper-cased (".HEX").
std::string Extension(const std::string& file)
{
    // For "dir/app.hex" extension() gives ".hex", which becomes ".HEX". A file with no extension
    // gives an empty string, which matches none of the extensions the loaders accept.
    std::string ext = fs::path(file).extension().string();
    for (char& c : ext)
        c = UpCaseChar(c);
    return ext;
}

std::string Hex(std::uint32_t value, int digits)
{
    return HexDigits(value, digits);
}

// The header's name: its characters to the first zero, at most the field.
std::string NameField(const char (&field)[36])
{
    // strnlen stops at the field's 36 bytes, so a name with no terminating zero is still read
    // without running past the field.
    return std::string(field, strnlen(field, sizeof field));
}

}  // namespace

// Gives "HH:MM Day DD Mon YYYY", or "Unknown" when the value does not decode. months[mo - 1]
// relies on DecodeDateTime giving a month from 1 to 12.
std::string FormatHardwareDateTime(TDateTime value)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    if (!DecodeDateTime(value, y, mo, d, h, mi, s, ms))
        return "Unknown";
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Day 0 (30 December 1899) was a Saturday.
    const long long whole = static_cast<long long>(std::floor(value));
    // whole % 7 counts days from a Saturday. Adding 7 makes a negative remainder positive, and
    // adding 6 maps Saturday to index 6. For example, value 0 gives (0+7+6)%7 = 6, "Sat". Value 1
    // gives 0, "Sun". Value -1 gives 12%7 = 5, "Fri".
    const int weekday = static_cast<int>(((whole % 7) + 7 + 6) % 7);
    char text[40];
    std::snprintf(text, sizeof text, "%02d:%02d %s %02d %s %04d", h, mi, days[weekday], d, months[mo - 1], y);
    return text;
}

// Converts the file's last write time to a local TDateTime. It returns false when the filesystem
// query, the local-time conversion or the encoding fails, and value is not set on the first two
// failures.
bool FileDateTime(const std::string& sFile, TDateTime& value)
{
    std::error_code ec;
    const auto written = fs::last_write_time(sFile, ec);
    if (ec)
        return false;
    const auto system = std::chrono::file_clock::to_sys(written);
    const std::time_t t = std::chrono::system_clock::to_time_t(system);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr)
        return false;
    // tm_sec can be 60 during a leap second, so it is clamped to 59 to give the encoder a valid
    // second. Milliseconds are 0 because to_time_t has already dropped the fraction.
    return TryEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                             std::min(local.tm_sec, 59), 0, value);
}

// ---------------------------------------------------------------------------
// The boot-loader reports

void TBLReports::ShowProgress(int iPercentage)
{
    // Pumping after each progress step keeps the view repainting while a long bootloader operation
    // holds the thread.
    window_.SetProgress(iPercentage);
    window_.pump();
}

void TBLReports::ShowStatusIDX(int iIndex, const std::string& sMsg)
{
    window_.SetStatusPanel(iIndex, sMsg);
}

void TBLReports::ShowMessage(int iCode, TColor Colour, const std::string& sMsg)
{
    // The summary keeps at most four lines for bootloader messages. The code decides whether the
    // text replaces a line or is appended, as AddSummary describes.
    window_.AddSummary(iCode, Colour, sMsg, 4);
    if (window_.DriverMessage)
        window_.DriverMessage(sMsg, clMaroon);
}

void TBLReports::DebugMessage(int, const std::string& sMsg)
{
    // The code is ignored here; only the text reaches the bootloader debug log.
    AddBootloaderDebugMessage(sMsg);
}

// ---------------------------------------------------------------------------

// Turns the window's buttons off for one erase or transfer, keeps the link
// from being dropped while it runs, and holds it to the meter it started
// on: the operation's own calls are made at the level where the scope was
// taken (the pumps between them run deeper), so the step holds every one.
class THardwareControlLogic::TBusyScope {
public:
    // Members are built in declaration order, so claim_ exists before step_ is built from it.
    // Clearing meterLostTold_ lets keepsMeter report a lost meter once in each operation.
    TBusyScope(THardwareControlLogic& owner, TLinkOperation::Kind kind)
        : owner_(owner), operation_(kind), claim_(TMeterClaim::now()), step_(claim_)
    {
        owner_.claim_ = &claim_;
        owner_.meterLostTold_ = false;
        owner_.state_.Busy = true;
        owner_.changed(hpBusy);
    }
    // The owner's pointer is cleared before the claim_ member is destroyed, so keepsMeter never
    // reaches a destroyed claim. Clearing Busy re-enables the buttons even when the operation
    // returns early.
    ~TBusyScope()
    {
        owner_.claim_ = nullptr;
        owner_.state_.Busy = false;
        owner_.changed(hpBusy);
    }
    // The owner holds a pointer to this scope's claim_, so a copy would leave that pointer aimed
    // at the wrong object.
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    THardwareControlLogic& owner_;
    TLinkOperation::TScope operation_;
    const TMeterClaim claim_;
    const TMeterClaim::TStep step_;
};

// AppImage_ starts as an empty image rather than null, so TransferBtnClick can read dwAppSize
// before anything has loaded. Every hook below is checked for emptiness where it is used, so it
// may be replaced or cleared.
THardwareControlLogic::THardwareControlLogic(IHardwareView& view, TFPGALoader& FPGALoader)
    : view_(view), FPGALoader_(FPGALoader), AppImage_(std::make_unique<SAppImage>())
{
    StatusMessageWithColour = [](const std::string& text, TColor colour) { SendDebugMessageMulti(colour, text); };
    DriverMessage = [](const std::string& text, TColor colour) { SendDebugMessageMulti(colour, text); };
    processMessages = [] { DelaySeconds(0); };
    delaySeconds = [](double seconds) { DelaySeconds(seconds); };
    currentLink = []() -> TMeterLink* { return TMeterLink::link; };
    linkValid = [] { return TMeterLink::valid(); };
}

THardwareControlLogic::~THardwareControlLogic()
{
    // Work queued on the relay captures this, so the relay is closed when the logic is destroyed.
    relay_.close();
}

void THardwareControlLogic::pump() const
{
    if (processMessages)
        processMessages();
}

void THardwareControlLogic::log(const std::string& text, TColor colour)
{
    if (StatusMessageWithColour)
        StatusMessageWithColour(text, colour);
}

TMeterLink* THardwareControlLogic::link() const
{
    return currentLink ? currentLink() : nullptr;
}

bool THardwareControlLogic::valid() const
{
    // Both a link and a set linkValid hook that returns true are needed. A cleared hook makes
    // every operation that checks valid() refuse.
    return link() != nullptr && linkValid && linkValid();
}

// Returns true when no operation holds a claim, the claim is not active, or the claimed meter is
// still present. Otherwise it logs and shows the change in panel 1 only the first time in each
// busy scope, and returns false each time it is called, so callers can check it between every
// step.
bool THardwareControlLogic::keepsMeter(const char* tag, const char* what)
{
    if (claim_ == nullptr || !claim_->claims() || claim_->here())
        return true;
    if (!meterLostTold_) {
        meterLostTold_ = true;
        const std::string text = std::string(what) + " stopped: " + claim_->changeText();
        log(std::string(" [") + tag + "] : " + text, clRed);
        SetStatusPanel(1, text);
    }
    return false;
}

bool THardwareControlLogic::UseEncryption() const
{
    return TMeterLink::UseEncryption();
}

void THardwareControlLogic::SetStatusPanel(int iIndex, const std::string& sText)
{
    // An index outside the panel range is ignored and sends no notification.
    if (iIndex < 0 || iIndex >= THardwareState::StatusPanelCount)
        return;
    state_.StatusPanels[static_cast<std::size_t>(iIndex)] = sText;
    changed(hpStatusBar);
}

void THardwareControlLogic::SetProgress(int iPosition)
{
    // For example, 150 is stored as 100 and -5 as 0. The transfers treat a stored value of exactly
    // 100 as success.
    state_.Progress = std::clamp(iPosition, 0, 100);
    changed(hpProgress);
}

// Code 1 replaces the last line, code 2 replaces the one before it, and any other code appends.
// Code 1 on an empty list, or code 2 with fewer than two lines, also appends. Oldest lines are
// then dropped to keep. For example, with keep 3 and three lines, an append gives four, and the
// first is erased.
void THardwareControlLogic::AddSummary(int iCode, TColor Colour, const std::string& sText, std::size_t keep)
{
    auto& lines = state_.Summary;
    const TSummaryLine line{sText, Colour};
    if (iCode == 1 && !lines.empty())
        lines.back() = line;
    else if (iCode == 2 && lines.size() >= 2)
        lines[lines.size() - 2] = line;
    else
        lines.push_back(line);
    while (lines.size() > keep)
        lines.erase(lines.begin());
    changed(hpSummary);
}

void THardwareControlLogic::setFileInfo(const std::array<std::string, 4>& lines, TColor colour)
{
    state_.FileInfo = lines;
    state_.FileInfoColour = colour;
    changed(hpFileInfo);
}

void THardwareControlLogic::setFPGAFileInfo(const std::array<std::string, 4>& lines, TColor colour)
{
    state_.FPGAFileInfo = lines;
    state_.FPGAFileInfoColour = colour;
    changed(hpFPGAFileInfo);
}

// ---------------------------------------------------------------------------
// Set-up and layout

void THardwareControlLogic::FormCreate()
{
    // hpAll makes the view redraw everything once, after the first board snapshot is taken.
    state_.Expanded = true;
    FPGAStatus(static_cast<std::uint8_t>(CFPGAStatus::fsUnknown));
    state_.Board = BoardInformation().Snapshot();
    changed(hpAll);
}

void THardwareControlLogic::ArrangeControls(bool bExpanded)
{
    state_.Expanded = bExpanded;
    changed(hpLayout);
}

// Without a link the layout is left as it was. FPGA controls follow the link's hasFPGA feature.
// The OS-based style shows the application controls and enables erase and transfer, and any other
// style shows the bootloader toolbar and panel instead. ArrangeControls then re-sends the layout
// with the current expansion.
void THardwareControlLogic::SetUpMode()
{
    TMeterLink* l = link();
    if (l == nullptr)
        return;
    THardwareState::TLayout& lay = state_.Layout;
    const bool fpga = l->hasHW(HardwareFeatures::hasFPGA);
    const bool osBased = l->AppStyle() == CAppStyle::asOSBased;
    lay.FPGAGroups = lay.FPGAPanel = lay.FPGAStatusCaption = fpga;
    lay.CheckApp = lay.FPGASummary = lay.AppStatus = lay.AppToolBar = osBased;
    lay.BLToolBar = lay.BootloaderPanel = !osBased;
    lay.EraseEnabled = lay.TransferEnabled = osBased;
    changed(hpLayout);
    ArrangeControls(state_.Expanded);
}

void THardwareControlLogic::LoadFromSourceInfo()
{
    // Reload is offered only while the remembered source file still exists on disk.
    state_.ReloadVisible = FileExists(sAppSourceFile_);
    changed(hpLayout);
}

void THardwareControlLogic::ShowBootloaderDisconnected()
{
    state_.BLModeImage = 7;
    state_.BLProgEnabled = false;
    changed(hpLayout);
}

void THardwareControlLogic::SetLoadAsOS(bool checked)
{
    state_.LoadAsOS = checked;
    LoadAsOSValidate();
}

// All OS/App captions and visibility are derived from LoadAsOS. OS mode shows the OS program
// control, and hides reload and disables encryption, which only application loads use.
void THardwareControlLogic::LoadAsOSValidate()
{
    const bool os = state_.LoadAsOS;
    state_.TransferCaption = os ? "Transfer OS" : "Transfer App";
    state_.CheckCaption = os ? "Check OS" : "Check App";
    state_.ReloadVisible = !os;
    state_.ProgOSVisible = os;
    state_.EncryptionEnabled = !os;
    changed(hpLayout);
}

// ---------------------------------------------------------------------------
// Loading an application

bool THardwareControlLogic::AppFileDropFileDrop(const std::vector<std::string>& files)
{
    // A drop of more than one file, or of none, is ignored.
    if (files.size() != 1)
        return false;
    return LoadAppFile(files.front(), state_.LoadAsOS);
}

// A negative index reloads the current source. A valid index first makes that recent entry the
// source. The load is always an application load whatever LoadAsOS says, and an index past the
// list returns false with the source unchanged.
bool THardwareControlLogic::ReloadBtnClick(int recentIndex)
{
    if (recentIndex >= 0) {
        if (static_cast<std::size_t>(recentIndex) >= state_.RecentFiles.size())
            return false;
        sAppSourceFile_ = state_.RecentFiles[static_cast<std::size_t>(recentIndex)];
    }
    if (!FileExists(sAppSourceFile_))
        return false;
    return LoadAppFile(sAppSourceFile_, false);
}

// The meter's application style picks the format. The bootloader style accepts only .CYACD and
// only hands it to BootloaderManager and shows its name and date. The OS-based style accepts only
// .HEX and parses it as an OS image or an application. The file joins the recent list only after a
// successful load.
bool THardwareControlLogic::LoadAppFile(const std::string& sFile, bool bLoadAsOS)
{
    if (!FileExists(sFile))
        return false;
    // The file's kind depends on the meter: without one nothing is loaded.
    TMeterLink* l = link();
    if (l == nullptr)
        return false;
    const CAppStyle style = l->AppStyle();
    const std::string ext = Extension(sFile);
    if (style == CAppStyle::asBootloader) {
        if (ext != ".CYACD")
            return false;
        if (BootloaderManager)
            BootloaderManager->setSource(sFile);
        // when stays 0 if the date cannot be read, and the panel then shows "Unknown".
        TDateTime when = 0;
        setFileInfo({fs::path(sFile).filename().string(),
                     FileDateTime(sFile, when) ? FormatHardwareDateTime(when) : "Unknown", "---", "---"},
                    clAqua);
        SetStatusPanel(1, "Source <" + FileBaseName(sFile) + "> loaded");
    } else if (style == CAppStyle::asOSBased) {
        if (ext != ".HEX")
            return false;
        if (bLoadAsOS ? !LoadOSImage(sFile) : !LoadApplication(sFile))
            return false;
    } else {
        return false;
    }
    RememberFile(sFile);
    // Writing the binary follows only application loads with MakeBinary set. Its failure is
    // logged, but the load still returns true.
    if (style == CAppStyle::asOSBased && MakeBinary && !bLoadAsOS) {
        std::string sError;
        const std::string out = AppBinaryFileName(sFile);
        if (SaveAppBinary(out, *AppImage_, AppHdrEx_, EncryptSource(), sError)) {
            lastBinaryFile_ = out;
            log(" [App] : Created binary file", clMaroon);
        } else {
            log(" [App] : Binary file error", clMaroon);
            SendDebugMessageMulti(clRed, sError);
        }
    }
    return true;
}

bool THardwareControlLogic::LoadApplication(const std::string& sFile)
{
    // The image loads into a fresh segment; the one in use stays until the
    // new one has loaded whole.
    auto image = std::make_unique<SAppImage>();
    // The encryption source is prepared before parsing, because BuildAppHeader, SaveAppBinary and
    // BuildAppPages all read it later.
    EncryptSource().PrepareForPages(UseEncryption());
    setFileInfo({"Loading...", "Unknown", "Unknown", "Unknown"}, clLoadingInfo);
    const fs::path path(sFile);
    std::string folder = path.parent_path().string();
    if (!folder.empty())
        folder += '/';
    log(" [App] : Loading Application image " + folder + FileBaseName(sFile) + ".BIN" + "...", clMaroon);

    std::string sError;
    bool loaded = false;
    try {
        // A parse that throws is turned into error text, so every failure takes the single "Intel
        // file error" path below.
        loaded = LoadAppImage(HexFile, sFile, TMeterLink::applicationCodeBase, *image, sError);
    } catch (const std::exception& e) {
        sError = e.what();
    }
    SAppHeaderEx header{};
    if (loaded)
        loaded = BuildAppHeader(*image, sFile, TMeterLink::applicationValidation, CRC16, header, sError);
    // On failure AppImage_, AppHdrEx_ and appLoaded_ keep their previous values, so an earlier
    // good image can still be transferred.
    if (!loaded) {
        log(" [App] : Intel file error", clMaroon);
        if (!sError.empty())
            SendDebugMessageMulti(clRed, sError);
        return false;
    }
    // Locations are two thirds of the byte count. For example, 3000 bytes give 2000 locations,
    // shown as 0007D0.
    const std::int32_t n = image->dwAppSize;
    log(" [App] : Total size (Code + Version) " + std::to_string(n) + " bytes : " +
            Hex(static_cast<std::uint32_t>(n) * 2 / 3, 6) + " locations",
        clMaroon);
    AppImage_ = std::move(image);
    AppHdrEx_ = header;
    appLoaded_ = true;
    sAppSourceFile_ = sFile;
    // Marks the debug output with the loaded file's base name between > and <.
    SendDebugMessageMulti(clRed, "FILESTEM>" + FileBaseName(sFile) + "<");
    // Bits 12 to 15 are cleared before the version is formatted, and "(dev)" is added if any were
    // set. For example, 0x00012003 formats as 0x00010003 plus "(dev)".
    std::string version = VersionStr(AppHdrEx_.dwVersion & 0xFFFF0FFFu);
    if (AppHdrEx_.dwVersion & 0x0000F000u)
        version += "(dev)";
    setFileInfo({FileBaseName(sFile), FormatHardwareDateTime(SDateTimeToDateTime(AppHdrEx_.dwDate)), version,
                 Hex(AppHdrEx_.wCRC, 4) + " (" + Hex(AppHdrEx_.dwSize, 4) + " locations)"},
                clLoadedInfo);
    return true;
}

bool THardwareControlLogic::LoadOSImage(const std::string& sFile)
{
    constexpr std::uint32_t kOSImage = 49152;
    setFileInfo({"Loading...", "Unknown", "Unknown", "Unknown"}, clLoadingInfo);
    std::uint32_t n = 0;
    try {
        // n is the byte count the hex load reports. A failed SetSize leaves n at 0, so it is
        // reported as the same file error as an empty or unreadable file.
        if (HexFile.SetSize(kOSImage)) {
            HexFile.Clear();
            n = HexFile.Load24From32BitHex(sFile, 0, 32768);
        }
    } catch (const std::exception& e) {
        SendDebugMessageMulti(clRed, e.what());
        n = 0;
    }
    if (n == 0) {
        log(" [OS] : Intel file error", clMaroon);
        return false;
    }
    // The whole buffer is copied from HexFile, not just n bytes, so the page loops below can read
    // complete 192-byte pages past n.
    osImage_.assign(kOSImage, 0);
    HexFile.ReadBlock(0, osImage_.data(), kOSImage);
    osSize_ = n;
    sAppSourceFile_ = sFile;
    // The CRC of the loaded bytes and the one the meter computes over the
    // pages (the low three bytes of each word, which is how they are stored).
    const std::uint16_t imageCRC = CRC16.Calculate(osImage_.data(), n);
    std::uint16_t pagesCRC = TCRC16::StartValue;
    // A page is 192 bytes, 64 three-byte words. The loop covers whole pages, so bytes past n in
    // the last page count too. For example, n = 400 runs p = 0, 1 and 2 and covers 576 bytes.
    for (std::uint32_t p = 0; p * 192 < n; ++p)
        pagesCRC = CRC16.Calculate(osImage_.data() + p * 192, 192, pagesCRC);
    // For example, n = 384 bytes shows as 256 locations, "000100".
    const std::string size = "OS Size=" + Hex(n * 2 / 3, 6);
    log(" [OS] : " + size + " CRC=" + Hex(imageCRC, 4) + " Pages CRC=" + Hex(pagesCRC, 4), clMaroon);
    setFileInfo({FileBaseName(sFile), size, Hex(imageCRC, 4), Hex(pagesCRC, 4)}, clLoadedInfo);
    return true;
}

// Any earlier copy of the name is removed before it is put first, so the list holds no duplicates.
// Nothing here limits its length.
void THardwareControlLogic::RememberFile(const std::string& sFile)
{
    auto& list = state_.RecentFiles;
    list.erase(std::remove(list.begin(), list.end(), sFile), list.end());
    list.insert(list.begin(), sFile);
    changed(hpRecentFiles);
}

// ---------------------------------------------------------------------------
// Transfer

bool THardwareControlLogic::TransferBtnClick()
{
    TMeterLink* l = link();
    // l is read before valid(), but valid() is true only with a non-null link, so the short
    // circuit guards the dereference. An OS load goes to TransferOS, which takes its own busy
    // scope.
    if (!valid() || l->AppStyle() != CAppStyle::asOSBased || state_.Busy)
        return false;
    if (state_.LoadAsOS)
        return TransferOS();
    // Without a whole application the meter would be erased for nothing.
    if (!appLoaded_ || AppImage_->dwAppSize < static_cast<std::int32_t>(AppVersionBlockSize)) {
        SetStatusPanel(0, "No application loaded");
        return false;
    }
    // The meter's clock is set inside the busy scope, with pumps on both sides so the view shows
    // the disabled buttons first.
    TBusyScope busy(*this, TLinkOperation::Kind::Application);
    pump();
    l->SetDateTime(Now());
    pump();
    return TransferApp();
}

bool THardwareControlLogic::EraseAppStore()
{
    SetStatusPanel(1, "Erasing App storage ...");
    pump();
    TMeterLink* l = link();
    // No link, a meter change or any response other than rsOK all end in the same erase error.
    if (l && keepsMeter("App", "Erase") && l->EraseApp() == CResponse::rsOK) {
        SetStatusPanel(1, "App store erased");
        return true;
    }
    SetStatusPanel(1, "App store erase error");
    return false;
}

bool THardwareControlLogic::TransferApp()
{
    if (!valid())
        return false;
    if (!EraseAppStore())
        return false;
    SetStatusPanel(0, "Transferring App ...");
    SetStatusPanel(1, "");
    pump();
    SendAppPages();
    pump();
    // Success is judged only by Progress. SendAppPages sets 100 only after its last page, and on
    // early exit it leaves a lower value.
    if (state_.Progress == 100) {
        SetStatusPanel(0, "Transfer complete:" + Hex(wTransferCheck_, 4));
        SetStatusPanel(1, "Downloaded CRC = " + Hex(wTransferCheck_, 4));
        return true;
    }
    SetStatusPanel(0, "Transfer Error ");
    return false;
}

void THardwareControlLogic::SendAppPages()
{
    // wTransferCheck_ is reset to the start value here and is updated again only when every page
    // is sent.
    SetProgress(0);
    SetStatusPanel(0, "Transferring App ...");
    EncryptSource().PrepareForPages(UseEncryption());
    const std::int32_t n = AppImage_->dwAppSize;
    const std::uint32_t count = AppPageCount(n);
    log("Size " + std::to_string(n) + " pages : " + std::to_string(count), clOlive);
    std::uint16_t check = TCRC16::StartValue;
    wTransferCheck_ = check;

    // pages[0] is the header page and goes first. The loop then sends pages[1] to pages[count],
    // and stops early if fewer pages were built. An early return here leaves Progress at 0 and
    // sends no driver message.
    const std::vector<SProgramPageDW> pages = BuildAppPages(*AppImage_, AppHdrEx_, EncryptSource());
    TMeterLink* l = link();
    if (l == nullptr || pages.empty() || !keepsMeter("App"))
        return;
    if (l->ProgramAppPage(pages[0]) != CResponse::rsOK)
        return;  // a refused header page ends the transfer with no text
    pump();

    // Only the dwData bytes of each page, found with offsetof, enter the running CRC, so the page
    // number and other fields do not.
    auto dataCRC = [this](const SProgramPageDW& page, std::uint16_t previous) {
        return CRC16.Calculate(reinterpret_cast<const std::uint8_t*>(&page) + offsetof(SProgramPageDW, dwData),
                               sizeof page.dwData, previous);
    };
    std::uint32_t p = 0;
    for (; p < count && p + 1 < pages.size(); ++p) {
        if (TLinkOperation::stopRequested() || !keepsMeter("App"))
            break;
        const SProgramPageDW& page = pages[p + 1];
        // saved lets a failed page be taken back out of the CRC, so a page that is resent is
        // counted once.
        const std::uint16_t saved = check;
        check = dataCRC(page, check);
        CResponse r = l->ProgramAppPage(page);
        pump();
        if (r != CResponse::rsOK) {
            if (delaySeconds)
                delaySeconds(0.1);
            check = saved;
            if (!keepsMeter("App"))
                break;
            SendDebugMessageMulti(clRed, "retrying transfer of page " + std::to_string(p));
            check = dataCRC(page, check);
            r = l->ProgramAppPage(page);
            pump();
            if (r != CResponse::rsOK) {
                check = saved;
                break;
            }
        }
        // For example, with count = 4 the progress after each page is 0, 25, 50 and then 100.
        SetProgress(p + 1 == count ? 100 : static_cast<int>(p * 100 / count));
    }
    if (state_.Progress == 100) {
        wTransferCheck_ = check;
        log("Transferred " + std::to_string(count) + " pages", clOlive);
        // Kind 3 is the kind AppMessage shows in maroon in the summary.
        TMeterLink::appMessageKind = 3;
        TMeterLink::setDriverMessage("Transferred " + std::to_string(count) + " pages ... Done", clMaroon);
    } else {
        log("Incomplet transfer " + std::to_string(p) + " pages", clRed);
        TMeterLink::appMessageKind = 3;
        TMeterLink::setDriverMessage(
            "Transferred " + std::to_string(p) + " of " + std::to_string(count) + "pages ... incomplete", clMaroon);
    }
    TMeterLink::notifyListeners(nAppMessage);
}

bool THardwareControlLogic::TransferOS()
{
    TMeterLink* l = link();
    // An empty buffer or a zero size returns before the busy scope, so count below never
    // underflows.
    if (osImage_.empty() || osSize_ == 0) {
        SetStatusPanel(0, "No OS image loaded");
        return false;
    }
    TBusyScope busy(*this, TLinkOperation::Kind::Application);
    pump();
    l->SetDateTime(Now());
    pump();
    // EraseExtended clears the meter's OS store before any OS page is sent.
    if (!keepsMeter("OS") || l->EraseExtended() != CResponse::rsOK) {
        SetStatusPanel(0, "OS Transfer Error");
        return false;
    }
    SetStatusPanel(0, "Transferring OS ...");
    SetProgress(0);
    // This is the page count rounded up. For example, osSize_ = 400 gives 399/192 + 1 = 3 pages.
    const std::uint32_t count = (osSize_ - 1) / 192 + 1;
    std::uint16_t crc = TCRC16::StartValue;
    std::uint32_t p = 0;
    for (; p < count && !TLinkOperation::stopRequested() && keepsMeter("OS"); ++p) {
        SProgramPageDW page{};
        page.wPage = static_cast<std::uint16_t>(p);
        const std::uint8_t* src = osImage_.data() + p * 192;
        for (std::size_t k = 0; k < 64; ++k) {
            // Three source bytes, low first, form one 32-bit word whose top byte is zero, and 64
            // such words fill dwData. memcpy places each word in host byte order.
            const std::uint32_t w = src[3 * k] | (src[3 * k + 1] << 8) | (static_cast<std::uint32_t>(src[3 * k + 2]) << 16);
            std::memcpy(reinterpret_cast<std::uint8_t*>(&page.dwData) + 4 * k, &w, 4);
        }
        if (l->ProgramExtended(page) != CResponse::rsOK)
            break;
        // The CRC advances only after the meter accepts a page, over the raw 192 source bytes, so
        // it matches the "Pages CRC" shown at load.
        crc = CRC16.Calculate(src, 192, crc);
        SetProgress(p + 1 == count ? 100 : static_cast<int>(p * 100 / count));
        pump();
    }
    // Unlike the application transfer there is no retry, so one refused page ends the transfer as
    // an error.
    if (p == count) {
        log("Transferred " + std::to_string(count) + " OS pages : Final CRC = " + Hex(crc, 4), clFuchsia);
        SetStatusPanel(0, "Transfer complete");
        SetStatusPanel(1, "Downloaded CRC = " + Hex(crc, 4));
        return true;
    }
    SetStatusPanel(0, "Transfer Error ");
    return false;
}

bool THardwareControlLogic::ProgOSBtnClick(const std::string& sCRCText)
{
    TMeterLink* l = link();
    if (!valid())
        return false;
    // Parse errors, empty text and more than four hex digits are all rejected, so the value always
    // fits the 16-bit cast below. The emptiness check also covers the case where HexToInt does not
    // throw on "".
    const std::string text = Trim(sCRCText);
    std::uint32_t crc = 0;
    try {
        crc = HexToInt(text);
    } catch (const std::exception&) {
        SetStatusPanel(0, "Invalid CRC <" + text + ">");
        return false;
    }
    if (text.empty() || text.size() > 4) {
        SetStatusPanel(0, "Invalid CRC <" + text + ">");
        return false;
    }
    if (platform::ask("", "About to program OS - Are you sure?", platform::PromptButtons::YesNo,
                      platform::PromptIcon::Question) != platform::PromptAnswer::Yes)
        return false;
    const CResponse r = l->ProgramOS(static_cast<std::uint16_t>(crc));
    SetStatusPanel(0, r == CResponse::rsOK ? "OS programmed" : "OS program error");
    return r == CResponse::rsOK;
}

// ---------------------------------------------------------------------------
// Application mode buttons

void THardwareControlLogic::EraseAppBtnClick()
{
    if (!valid() || state_.Busy)
        return;
    // The scope disables the buttons and holds the meter claim for the whole erase.
    TBusyScope busy(*this, TLinkOperation::Kind::Application);
    EraseAppStore();
}

void THardwareControlLogic::PauseBtnClick()
{
    if (valid())
        link()->SetAppMode(static_cast<std::uint8_t>(CAppStatus::asPaused));
}

void THardwareControlLogic::CRTBtnClick()
{
    if (valid())
        link()->SetAppMode(static_cast<std::uint8_t>(state_.bAppQuiet ? CAppStatus::asRunning : CAppStatus::asQuiet));
}

void THardwareControlLogic::StopAppBtnClick()
{
    (void)valid();
}

void THardwareControlLogic::CheckAppBtnClick()
{
    (void)valid();
}

// The table is indexed by status 0 to 7. A larger value is ignored with no notification. A quiet
// value of -1 leaves bAppQuiet and CRTDown as they were.
void THardwareControlLogic::AppStatus(std::uint8_t NewAppStatus)
{
    struct TRow {
        const char* text;
        TColor colour, font;
        bool stop, play, pause;
        int quiet;  // -1 unchanged, 0 running (CRT down), 1 quiet (CRT up)
    };
    static const TRow rows[8] = {
        {"No Application", clPink, clRed, false, false, false, -1},
        {"App Stopped", clSkyBlue, clBlue, true, true, true, -1},
        {"App Running", clMint, clSeaGreen, true, true, true, 0},
        {"App Stopping...", clBlue, clNavy, true, false, false, -1},
        {"App Paused", clPaleYellow, clOlive, true, true, false, -1},
        {"App Silent", clDarkGreen, clWhite, true, true, true, 1},
        {"Unknown", clGrey, clBlack, false, false, false, -1},
        {"App Loading", clAqua, clRed, true, true, true, 1},
    };
    if (NewAppStatus > 7)
        return;
    const TRow& r = rows[NewAppStatus];
    state_.AppStatusPanel = {r.text, r.colour, r.font};
    state_.StopEnabled = r.stop;
    state_.PlayEnabled = r.play;
    state_.PauseEnabled = r.pause;
    if (r.quiet >= 0) {
        state_.bAppQuiet = r.quiet == 1;
        state_.CRTDown = r.quiet == 0;
    }
    changed(hpAppStatus);
}

// ---------------------------------------------------------------------------
// Listeners

void THardwareControlLogic::ShowHardwareStatus()
{
    // The static link is tested directly here, not through the currentLink hook. The board
    // information is updated at once, and only the view refresh is deferred.
    if (TMeterLink::link == nullptr)
        return;
    BoardInformation().ShowHardwareStatus();
    // One repaint however many statuses arrive before the main thread runs.
    relay_.latest(kStatusWork, [this] { refreshFromBoard(); });
}

void THardwareControlLogic::refreshFromBoard()
{
    state_.Board = BoardInformation().Snapshot();
    // Status panel 1 is overwritten with the board's serial text on each refresh.
    state_.StatusPanels[1] = state_.Board.SerialText;
    changed(hpBoard | hpStatusBar);
    // App and FPGA status are taken from the board only when it reported a status and is OS-based.
    if (state_.Board.hasStatus && state_.Board.bOSBased) {
        AppStatus(static_cast<std::uint8_t>(state_.Board.appStatus));
        FPGAStatus(state_.Board.byFPGAStatus);
    }
}

void THardwareControlLogic::AppMessage()
{
    // Kind and text are copied now, so the deferred work uses the message as it stood at
    // notification even if TMeterLink's shared message changes first.
    const std::uint8_t kind = TMeterLink::appMessageKind;
    const std::string text = TMeterLink::driverMessage().text;
    relay_.run([this, kind, text] {
        // rfind with position 0 is a starts-with test. Kinds 9 and 2, and text beginning "ROM
        // Write (Page", are kept out of the summary, which holds three lines here. The pump still
        // runs for every message.
        if (kind != 9 && text.rfind("ROM Write (Page", 0) != 0 && kind != 2) {
            TColor colour = clBlack;
            switch (kind) {
            case 0: colour = clBlue; break;
            case 1: colour = clRed; break;
            case 3: colour = clMaroon; break;
            case 4: colour = clGreen; break;
            default: colour = clBlack; break;
            }
            AddSummary(0, colour, text, 3);
        }
        pump();
    });
}

// ---------------------------------------------------------------------------
// FPGA

void THardwareControlLogic::FPGAStatus(std::uint8_t NewFPGAStatus)
{
    // Only codes 0 to 3 change anything, and other values return without notifying. Code 2 keeps
    // the third memo entry as it was and resets the status label. Code 3 also greys the info
    // panel.
    switch (NewFPGAStatus) {
    case 0:
        state_.FPGAStatusPanel = {"No FPGA File", clFuchsia, clMaroon};
        state_.FPGAStatusMemo = {"???", "???", "?.?.??"};
        state_.FPGAStatusLabelVisible = false;
        break;
    case 1:
        state_.FPGAStatusPanel = {"Unconfigured", clAqua, clBlue};
        state_.FPGAStatusMemo = {"Unconfigured", "Not valid", "-.-.--"};
        state_.FPGAStatusLabelVisible = false;
        break;
    case 2:
        state_.FPGAStatusPanel = {"Configured", clWhite, clSeaGreen};
        state_.FPGAStatusMemo[0] = "Configured";
        state_.FPGAStatusMemo[1] = "Validated";
        state_.FPGAStatusLabel = " Status: ---- ----";
        state_.FPGAStatusLabelVisible = true;
        break;
    case 3:
        state_.FPGAStatusPanel = {"Unknown", clGrey, clBlack};
        state_.FPGAStatusMemo = {"???", "???", "?.?.??"};
        state_.FPGAStatusLabelVisible = false;
        state_.FPGAInfoPanelColour = clGrey;
        break;
    default:
        return;
    }
    changed(hpFPGAStatus);
}

TFPGAmethods* THardwareControlLogic::fpgaMethods()
{
    TMeterLink* l = link();
    TFPGAmethods* methods = l ? l->fpga.get() : nullptr;
    // A null result always puts kNoFPGA in panel 0, so each FPGA button reports a missing FPGA
    // without its own text.
    if (methods == nullptr)
        SetStatusPanel(0, kNoFPGA);
    return methods;
}

bool THardwareControlLogic::LoadFPGAImage(const std::string& sFileName, CCODEC_Type CODEC)
{
    if (!FileExists(sFileName) || Extension(sFileName) != ".TTF")
        return false;
    setFPGAFileInfo({"Loading...", "Unknown", "Unknown", "Unknown"}, clLoadingInfo);
    std::string sError;
    // On failure only the name line becomes "None", while the other lines and the colour stay, and
    // the loader's error is shown in a dialog.
    if (!FPGALoader_.LoadFPGAFile(sFileName, CODEC, sError)) {
        auto info = state_.FPGAFileInfo;
        info[0] = "None";
        setFPGAFileInfo(info, state_.FPGAFileInfoColour);
        platform::ask("", sError, platform::PromptButtons::Ok, platform::PromptIcon::Error);
        return false;
    }
    TACEX& data = FPGALoader_.FPGAData();
    setFPGAFileInfo({FileBaseName(sFileName), FormatHardwareDateTime(data.DateTime),
                     std::to_string(data.GetImageSize()), Hex(FPGALoader_.FPGASource().wCRC, 4)},
                    clLoadedInfo);
    log(" [FPGA] : " + data.Info(), clTeal);
    return true;
}

bool THardwareControlLogic::FPGAFileDropFileDrop(const std::vector<std::string>& files)
{
    if (files.size() != 1)
        return false;
    // Dropped and reloaded FPGA files always use the byte CODEC.
    return LoadFPGAImage(files.front(), CCODEC_Type::ctByte);
}

bool THardwareControlLogic::FPGAReloadBtnClick()
{
    if (!FileExists(FPGALoader_.sFPGASourceFile()))
        return false;
    return LoadFPGAImage(FPGALoader_.sFPGASourceFile(), CCODEC_Type::ctByte);
}

void THardwareControlLogic::EraseFPGABtnClick()
{
    if (fpgaMethods() == nullptr || state_.Busy)
        return;
    TBusyScope busy(*this, TLinkOperation::Kind::FPGA);
    // The erase result is not used. The keepsMeter call afterwards only reports a meter that
    // changed during the erase.
    FPGALoader_.EraseImage([this](const std::string& text) { SetStatusPanel(0, text); });
    keepsMeter("FPGA", "Erase");
}

bool THardwareControlLogic::FPGATransferBtnClick()
{
    TFPGAmethods* methods = fpgaMethods();
    if (methods == nullptr || state_.Busy)
        return false;
    // Without an image the erase would leave the meter with none at all.
    if (!FPGALoader_.ImageLoaded()) {
        SetStatusPanel(0, "No FPGA image loaded");
        return false;
    }
    TBusyScope busy(*this, TLinkOperation::Kind::FPGA);
    // The application is stopped and given 0.3 seconds before the FPGA image is erased.
    link()->StopApp();
    if (delaySeconds)
        delaySeconds(0.3);
    if (!keepsMeter("FPGA") || !FPGALoader_.EraseImage([this](const std::string& text) { SetStatusPanel(0, text); })) {
        // After a failed erase this reports a meter change noticed during it. meterLostTold_ keeps
        // a change already reported from being shown twice.
        keepsMeter("FPGA");
        return false;
    }
    SetStatusPanel(0, "Transferring FPGA ...");
    SetStatusPanel(2, "");
    pump();
    // The loader receives a progress setter and a stop test that is true on a stop request or a
    // changed meter.
    const TFPGATransferOutcome out = FPGALoader_.ImageTransfer(
        [this](int position) { SetProgress(position); },
        [this] { return TLinkOperation::stopRequested() || !keepsMeter("FPGA"); });
    pump();
    // Success needs the same meter, a complete outcome and progress of exactly 100. Any error text
    // from the loader goes to the debug output.
    if (!keepsMeter("FPGA") || !out.Complete() || state_.Progress != 100) {
        SetStatusPanel(0, "Transfer Error ");
        if (!out.sError.empty())
            SendDebugMessageMulti(clRed, out.sError);
        return false;
    }
    SetStatusPanel(0, "Transfer complete");
    pump();
    // Records the loaded source's file status on the meter, then reads it back. The transfer's
    // result is the result of that check.
    if (!keepsMeter("FPGA") || methods->SetFPGAFileStatus(FPGALoader_.FPGASource()) != CResponse::rsOK) {
        SetStatusPanel(0, "FPGA Set Up Error");
        return false;
    }
    SetStatusPanel(0, "FPGA Set Up");
    return FPGACheckFileBtnClick();
}

bool THardwareControlLogic::FPGACheckFileBtnClick()
{
    TFPGAmethods* methods = fpgaMethods();
    if (methods == nullptr)
        return false;
    SetStatusPanel(0, "Checking FPGA file ...");
    pump();
    // After a transfer the check is its meter's: another meter's header
    // says nothing of what the transfer left.
    if (!keepsMeter("FPGA", "Check"))
        return false;
    SFPGAFileHeader header{};
    // An erased header is as missing as one that cannot be read.
    if (methods->GetFPGAFileStatus(1, header) != CResponse::rsOK || FPGAHeaderErased(header)) {
        SetStatusPanel(0, "FPGA file error");
        platform::ask("", "FPGA file invalid or missing", platform::PromptButtons::Ok,
                      platform::PromptIcon::Information);
        // On failure the existing file-info lines stay, and only their colour is reset.
        state_.FPGAFileInfoColour = clLoadedInfo;
        changed(hpFPGAFileInfo);
        return false;
    }
    SetStatusPanel(0, "OK");
    // Yields name, date, "length [CODEC]" (for example "65536 [1]") and CRC. Pale yellow marks
    // details read from the meter rather than from a loaded file.
    setFPGAFileInfo({NameField(header.szName), FormatHardwareDateTime(SDateTimeToDateTime(header.When.dwDateTime)),
                     std::to_string(header.dwLength) + " [" + std::to_string(header.CODEC) + "]",
                     Hex(header.wCRC, 4)},
                    clPaleYellow);
    return true;
}

bool THardwareControlLogic::ConfBtnClick()
{
    if (fpgaMethods() == nullptr)
        return false;
    SetStatusPanel(0, "Configuring FPGA ...");
    pump();
    // link() is non-null here because fpgaMethods returns methods only from an existing link.
    if (link()->Configure(1) != CResponse::rsOK) {
        SetStatusPanel(0, "FPGA Configuraion Error");
        return false;
    }
    SetStatusPanel(0, "FPGA Configured");
    pump();
    // The 0.3-second wait comes before the status is read back.
    if (delaySeconds)
        delaySeconds(0.3);
    return okCheckFPGA();
}

bool THardwareControlLogic::DeconfBtnClick()
{
    if (fpgaMethods() == nullptr)
        return false;
    pump();
    if (link()->Configure(0) != CResponse::rsOK) {
        SetStatusPanel(0, "FPGA Deconfiguraion Error");
        return false;
    }
    SetStatusPanel(0, "FPGA Deconfigured");
    pump();
    if (delaySeconds)
        delaySeconds(0.3);
    return okCheckFPGA();
}

// Returns true only when the FPGA reads back both configured and validated. The version is shown
// only in that case. A failed read greys the info panel and marks every memo entry unknown.
bool THardwareControlLogic::okCheckFPGA()
{
    TFPGAmethods* methods = fpgaMethods();
    if (methods == nullptr)
        return false;
    SetStatusPanel(0, "Checking FPGA ...");
    pump();
    SFPGAInfo info{};
    if (methods->GetFPGAStatus(info) != CResponse::rsOK) {
        SetStatusPanel(0, "FPGA status read error");
        state_.FPGAStatusMemo = {"Unknown", "Unknown", "?.?.??"};
        state_.FPGAInfoPanelColour = clGrey;
        changed(hpFPGAStatus);
        return false;
    }
    SetStatusPanel(0, "OK");
    const bool configured = info.byStatus == 1, validated = info.byValidation == 1;
    state_.FPGAStatusMemo = {configured ? "Configured" : "Unconfigured", validated ? "Validated" : "Not valid",
                             configured && validated ? VersionStr(info.dwVersion) : "-.-.--"};
    state_.FPGAInfoPanelColour = clCream;
    changed(hpFPGAStatus);
    return configured && validated;
}

void THardwareControlLogic::ShowFPGAStatusReg(std::uint8_t byVal)
{
    // Shows the register value as binary text in the FPGA status label.
    state_.FPGAStatusLabel = " Status: " + IntToBinStr(byVal, 8, 4);
    changed(hpFPGAStatus);
}
