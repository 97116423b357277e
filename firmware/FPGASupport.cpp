#include "firmware/FPGASupport.h"

#include "core/DqtUtils.h"
#include "firmware/HexFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <vector>

const char* const TFPGALoader::sNoFPGALink = "No meter with FPGA storage is connected";
const char* const TFPGALoader::sNoImage = "No FPGA image loaded";
const char* const TFPGALoader::sBusy = "An FPGA erase or transfer is in progress";

namespace {

// The file's text and modification date; False when it does not exist or
// cannot be read whole.
bool ReadTTFFile(const std::string& sFile, TFileContents& text, TDateTime& date)
{
    struct stat st {};
    if (::stat(sFile.c_str(), &st) != 0)
        return false;
    try {
        text = ReadWholeFile(sFile);
    } catch (const std::exception&) {
        return false;
    }
    date = 0.0;
    std::tm local{};
    const std::time_t t = st.st_mtime;
    if (::localtime_r(&t, &local))
        TryEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec, 0, date);
    return true;
}

// Loads `text` into `image` and compresses it.
bool Build(TACEX& image, const TFileContents& text, CCODEC_Type CODEC, bool& loaded)
{
    loaded = image.LoadTTFText(text.data(), text.size());
    return loaded && image.Compress(CODEC);
}

// Clears a flag when the operation that set it ends, however it ends.
class TBusyScope {
public:
    explicit TBusyScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~TBusyScope() { flag_ = false; }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    bool& flag_;
};

}  // namespace

TFPGALoader::TFPGALoader(TACEX& FPGAData)
    : processMessages([] { DelaySeconds(0); }), currentLink([]() -> TMeterLink* { return TMeterLink::link; }), FPGAData_(FPGAData)
{
}

TFPGAmethods* TFPGALoader::fpgaMethods() const
{
    TMeterLink* link = currentLink ? currentLink() : nullptr;
    return link ? link->fpga.get() : nullptr;
}

void TFPGALoader::pump() const
{
    if (processMessages)
        processMessages();
}

void TFPGALoader::updateStatusPanel(const std::string& mess)
{
    if (statusPanel_)
        statusPanel_(mess);
}

bool TFPGALoader::LoadFPGAFile(const std::string& sFile, CCODEC_Type CODEC, std::string& sError)
{
    const std::string loadError = "Could not load TTF file <" + sFile + ">";
    if (busy_) {
        // The transfer under way reads this image and header.
        sError = loadError + "\r\n" + sBusy;
        return false;
    }
    TFPGAmethods* fpga = fpgaMethods();
    if (!fpga) {
        // Without the link's page count the image cannot be checked.
        sError = loadError + "\r\n" + sNoFPGALink;
        return false;
    }

    TFileContents text;
    TDateTime date = 0.0;
    if (!ReadTTFFile(sFile, text, date)) {
        sError = loadError;
        return false;
    }

    // Everything is tried on a scratch image first, so that the caller's
    // image and the header only ever change together.
    TACEX staged;
    bool loaded = false;
    if (!Build(staged, text, CODEC, loaded)) {
        sError = loaded ? "Could not compress TTF file <" + sFile + ">" : loadError;
        return false;
    }
    const std::uint32_t dwFullSize = staged.dwExpandedSize;
    const std::uint32_t dwLength = staged.GetImageSize();
    // In 32 bits: a 16-bit count would wrap for a huge image and pass.
    const std::uint32_t pages = PageCount(dwLength);
    const std::uint16_t maxPages = fpga->FPGAPageCount();
    if (pages > maxPages) {
        sError = "Compressed TTF file <" + sFile + "> is too large\r\n" + std::to_string(pages) +
                 " pages (maximum " + std::to_string(maxPages) + ")";
        return false;
    }
    const std::uint16_t wCRC = staged.ImageCRC();

    // Commit: the codecs are deterministic, so the same text gives the same
    // image again. Should that still fail (memory), image and header are
    // both cleared rather than left apart.
    if (!Build(FPGAData_, text, CODEC, loaded) || FPGAData_.GetImageSize() != dwLength ||
        FPGAData_.dwExpandedSize != dwFullSize || FPGAData_.ImageCRC() != wCRC) {
        FPGAData_.Clear();
        FPGASource_ = SFPGAFileHeader{};
        sFPGASourceFile_.clear();
        sError = loadError;
        return false;
    }
    FPGAData_.DateTime = date;
    FPGAData_.sSourceFile = sFile;

    SFPGAFileHeader header{};
    header.When.dwDateTime = DateTimeToSDateTime(date);
    header.wPages = static_cast<std::uint16_t>(pages);
    header.CODEC = static_cast<std::uint8_t>(CODEC);
    header.byReserved = 0;
    header.dwLength = dwLength;
    header.dwFullSize = dwFullSize;
    header.wCRC = wCRC;
    const std::u16string name = Utf8ToUtf16(FileBaseName(sFile));
    FillFirmwareName(header.szName, name.data(), name.size());
    FPGASource_ = header;
    sFPGASourceFile_ = sFile;
    return true;
}

bool TFPGALoader::EraseImage(TMessageProc StatusPanel)
{
    statusPanel_ = std::move(StatusPanel);
    auto refuse = [this](const std::string& text) {
        sLastError_ = text;
        updateStatusPanel(text);
        return false;
    };
    if (busy_)
        return refuse(sBusy);
    TFPGAmethods* fpga = fpgaMethods();
    if (!fpga)
        return refuse(sNoFPGALink);
    const std::uint16_t sectors = fpga->FPGASectorCount();
    if (sectors > 0xFF) {
        // The erase takes a byte: a larger count would silently erase only
        // part of the storage.
        return refuse("FPGA storage of " + std::to_string(sectors) + " sectors cannot be erased (at most 255)");
    }

    TBusyScope scope(busy_);
    sLastError_.clear();
    updateStatusPanel("Erasing FPGA storage ...");
    pump();
    const CResponse answer = fpga->EraseFPGAImage(
        static_cast<std::uint8_t>(sectors), [this](const std::string& mess) { updateStatusPanel(mess); },
        [this] { pump(); });
    if (answer != CResponse::rsOK) {
        sLastError_ = "Could not erase FPGA storage [" + ResponseName(answer) + "]";
        return false;
    }
    return true;
}

bool TFPGALoader::ImageLoaded() const
{
    return FPGASource_.wPages != 0 && FPGAData_.pbyImage() != nullptr &&
           FPGAData_.GetImageSize() == FPGASource_.dwLength;
}

TFPGATransferOutcome TFPGALoader::ImageTransfer(TProgressProc Progress, TinterruptFunction interrupted)
{
    TFPGATransferOutcome out;
    auto show = [&Progress](int position) {
        if (Progress)
            Progress(position);
    };
    // A refused transfer must never look complete to a caller that reads
    // the bar.
    show(0);
    auto refuse = [&out](CFPGATransferResult result, const std::string& text) {
        out.Result = result;
        out.sError = text;
        return out;
    };
    if (busy_)
        return refuse(CFPGATransferResult::ftBusy, sBusy);
    TMeterLink* link = currentLink ? currentLink() : nullptr;
    if (!link || !link->fpga)
        return refuse(CFPGATransferResult::ftNoFPGALink, sNoFPGALink);
    const std::uint16_t count = FPGASource_.wPages;
    out.wPages = count;
    const std::uint32_t length = FPGASource_.dwLength;
    if (!ImageLoaded())
        return refuse(CFPGATransferResult::ftNoImage, sNoImage);

    TBusyScope scope(busy_);
    // The pages are cut from a copy: handlers that run between pages
    // cannot change what is sent.
    const std::vector<std::uint8_t> image(FPGAData_.pbyImage(), FPGAData_.pbyImage() + length);
    std::uint16_t c = TCRC16::StartValue;
    for (std::uint32_t p = 0; p < count; ++p) {
        if (interrupted && interrupted()) {
            out.Result = CFPGATransferResult::ftInterrupted;
            out.sError = "FPGA transfer interrupted after " + std::to_string(out.wPagesSent) + " of " +
                         std::to_string(count) + " pages";
            return out;
        }
        SProgramPage page{};
        page.wPage = static_cast<std::uint16_t>(p + 1);
        const std::size_t offset = static_cast<std::size_t>(p) * 256;
        if (offset < image.size())
            std::memcpy(page.byData, image.data() + offset, std::min<std::size_t>(256, image.size() - offset));
        // Chained over the whole page, padding included; a refused page is
        // counted once however often it is sent.
        const std::uint16_t next = FPGAData_.oCRC16.Calculate(page.byData, sizeof page.byData, c);
        CResponse answer = link->ProgramFlashPage(page);
        if (answer != CResponse::rsOK)
            answer = link->ProgramFlashPage(page);
        if (answer != CResponse::rsOK) {
            out.Result = CFPGATransferResult::ftPageRefused;
            out.sError = "FPGA page " + std::to_string(p + 1) + " of " + std::to_string(count) + " refused [" +
                         ResponseName(answer) + "]";
            return out;
        }
        c = next;
        ++out.wPagesSent;
        pump();
        show(static_cast<int>(p * 100 / count));
    }
    show(100);
    out.Result = CFPGATransferResult::ftComplete;
    out.wCRC = c;
    return out;
}
