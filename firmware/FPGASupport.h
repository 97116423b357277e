// TFPGALoader: prepares an FPGA image for a meter and programs it. It loads
// and compresses a ".TTF" file into the TACEX it is given, fills the FPGA
// file header the meter keeps beside the image, erases the meter's FPGA
// flash through the current link's FPGA methods, and sends the image as
// 256-byte flash pages through the link's ProgramFlashPage.
//
// Typical use (the Hardware Control window; the diagnostics window uses the
// same instance):
//
//     TFPGALoader loader(FPGAData);
//     loader.processMessages = [] { DelaySeconds(0); };   // the default
//     std::string sError;
//     if (!loader.LoadFPGAFile(file, CCODEC_Type::ctByte, sError)) show(sError);
//     if (loader.EraseImage([&](const std::string& s) { panel0 = s; })) {
//         TFPGATransferOutcome out = loader.ImageTransfer([&](int pos) { gauge = pos; }, {});
//         if (out.Complete())
//             link->fpga->SetFPGAFileStatus(loader.FPGASource());
//     }
//
// The image (the TACEX) and the header change together or not at all: a
// load that fails leaves both as they were. Nothing here raises on a meter's
// refusal; an operation the link itself raises for propagates unchanged.
//
// Main thread only. The erase and every page run the message pump, so other
// handlers run in between; a load, erase or transfer asked for from inside a
// running erase or transfer is refused rather than mixing two images.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/FirmwareRecords.h"
#include "core/GlobalTypes.h"
#include "core/MeterLink.h"
#include "firmware/ACEX.h"

// Sets a progress bar's position, 0 to 100.
using TProgressProc = std::function<void(int)>;
// Asked before every page; True stops the transfer there.
using TinterruptFunction = std::function<bool()>;

enum class CFPGATransferResult : std::uint8_t {
    ftComplete,     // every page accepted; wCRC holds the chained check value
    ftInterrupted,  // the interruption hook stopped it between pages
    ftPageRefused,  // a page refused twice: the flash is left erased and partly written
    ftNoImage,      // nothing loaded (or the image changed behind the loader): nothing sent
    ftNoFPGALink,   // no current link, or one without FPGA storage: nothing sent
    ftBusy,         // asked for from inside a running erase or transfer: nothing sent
};

struct TFPGATransferOutcome {
    CFPGATransferResult Result = CFPGATransferResult::ftNoImage;
    // The chained CRC-16 of the 256 data bytes of every page sent (padding
    // included); 0 unless the transfer is complete.
    std::uint16_t wCRC = 0;
    std::uint16_t wPagesSent = 0;  // pages the meter accepted
    std::uint16_t wPages = 0;      // pages the image needs
    std::string sError;            // empty when complete
    bool Complete() const { return Result == CFPGATransferResult::ftComplete; }
};

class TFPGALoader {
public:
    // FPGAData is the caller's image component; the loader fills and reads
    // it but does not own it, and it must outlive the loader.
    explicit TFPGALoader(TACEX& FPGAData);
    TFPGALoader(const TFPGALoader&) = delete;
    TFPGALoader& operator=(const TFPGALoader&) = delete;

    // Loads sFile, compresses it with CODEC and checks that it fits the
    // current link's FPGA storage. On success FPGAData holds the compressed
    // image, FPGASource its header and sFPGASourceFile the file name. On
    // failure sError holds the reason and all three are as they were.
    bool LoadFPGAFile(const std::string& sFile, CCODEC_Type CODEC, std::string& sError);

    // Erases the meter's FPGA flash, its progress texts going to
    // StatusPanel (which may be empty). True when the erase answers rsOK;
    // otherwise LastError() tells why.
    bool EraseImage(TMessageProc StatusPanel);

    // Sends every page of the loaded image (each refused page is sent once
    // more at once). Progress (which may be empty) starts at 0 and reaches
    // 100 only for a complete transfer. interrupted (which may be empty) is
    // asked before every page.
    TFPGATransferOutcome ImageTransfer(TProgressProc Progress, TinterruptFunction interrupted);

    // The erase's progress-text sink: the status panel given to the last
    // EraseImage gets `mess`.
    void updateStatusPanel(const std::string& mess);

    // The header of the loaded image, as it goes to SetFPGAFileStatus after
    // a complete transfer. All zero before the first successful load.
    const SFPGAFileHeader& FPGASource() const { return FPGASource_; }
    // The last ".TTF" file loaded successfully; empty before.
    const std::string& sFPGASourceFile() const { return sFPGASourceFile_; }
    TACEX& FPGAData() const { return FPGAData_; }
    // Why the last EraseImage failed; empty after a successful one.
    const std::string& LastError() const { return sLastError_; }
    // An image is loaded and unchanged since: a transfer has pages to send.
    bool ImageLoaded() const;
    // An erase or transfer is running (the pump is inside one).
    bool Busy() const { return busy_; }

    // The application's message pump, run between the erase's steps and
    // after every page. Defaults to DelaySeconds(0).
    TProcedure processMessages;
    // The link the loader works with. Defaults to TMeterLink::link.
    std::function<TMeterLink*()> currentLink;

    // Pages a compressed image of `length` bytes occupies: one more than its
    // whole pages, so an exact multiple of 256 gets an empty last page.
    static std::uint32_t PageCount(std::uint32_t length) { return (length >> 8) + 1; }

    // Texts of the refusals this loader adds.
    static const char* const sNoFPGALink;
    static const char* const sNoImage;
    static const char* const sBusy;

private:
    TFPGAmethods* fpgaMethods() const;
    void pump() const;

    TACEX& FPGAData_;
    SFPGAFileHeader FPGASource_{};
    std::string sFPGASourceFile_;
    TMessageProc statusPanel_;
    std::string sLastError_;
    bool busy_ = false;
};
