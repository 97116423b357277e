// A meter link with FPGA storage for the loader's tests: it keeps the pages
// it accepts in a fake flash, records every call in order, and refuses the
// pages and erase sectors a test chooses. Its erase reports progress the way
// the Dorvex link does, and Configure(1) configures only when the stored
// header matches what the flash holds.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/CRC16.h"
#include "core/DqtUtils.h"
#include "core/MeterLink.h"

namespace fpgatest {

// What the fake meter holds, shared by the link and its FPGA methods.
struct TFakeMeter {
    std::vector<std::string> log;                          // every call, in order
    std::map<std::uint16_t, std::array<std::uint8_t, 256>> flash;  // accepted pages by wPage
    bool headerStored = false;
    SFPGAFileHeader header{};
    bool configured = false;
};

class TFakeFPGAMethods : public TFPGAmethods {
public:
    explicit TFakeFPGAMethods(TFakeMeter& meter) : meter_(meter) {}

    std::uint16_t sectors = 24;
    std::uint16_t pages = 6144;
    std::set<int> failingSectors;      // EraseSector refuses these
    std::uint8_t libraryStatus = 0x3C;  // the library's status byte after a failed sector
    CResponse setHeaderAnswer = CResponse::rsOK;
    std::vector<int> erasedSizes;          // bySize of every erase
    std::function<void(int)> afterSector;  // runs after each erased sector (re-entrancy tests)

    CResponse GetFPGAFileStatus(std::uint8_t byMode, SFPGAFileHeader& FPGAInfo) override
    {
        meter_.log.push_back("file status " + std::to_string(byMode));
        if (!meter_.headerStored)
            return CResponse::rsFail;
        FPGAInfo = meter_.header;
        return CResponse::rsOK;
    }

    CResponse SetFPGAFileStatus(const SFPGAFileHeader& Header) override
    {
        meter_.log.push_back("set header");
        if (setHeaderAnswer != CResponse::rsOK)
            return setHeaderAnswer;
        meter_.header = Header;
        meter_.headerStored = true;
        return CResponse::rsOK;
    }

    CResponse EraseFPGAImage(std::uint8_t bySize, TMessageProc StatusPanel, TProcedure backgroundProcess) override
    {
        erasedSizes.push_back(bySize);
        meter_.flash.clear();
        meter_.headerStored = false;
        meter_.configured = false;
        bool failed = false;
        for (int sector = 0; sector < bySize; ++sector) {
            meter_.log.push_back("erase " + std::to_string(sector));
            if (failingSectors.count(sector)) {
                if (StatusPanel)
                    StatusPanel("Error erasing sector " + std::to_string(sector));
                failed = true;
                break;
            }
            if (StatusPanel)
                StatusPanel("FPGA file erasing " + std::to_string(sector * 100 / bySize) + "% ...");
            if (backgroundProcess)
                backgroundProcess();
            if (afterSector)
                afterSector(sector);
        }
        if (StatusPanel)
            StatusPanel(failed ? "FPGA file erase error [" + HexDigits(libraryStatus, 2) + "]" : "FPGA file erased");
        return failed ? CResponse::rsError : CResponse::rsOK;
    }

    CResponse RetrieveFPGAImage(std::uint16_t& wResult) override
    {
        meter_.log.push_back("retrieve");
        wResult = 0;
        return CResponse::rsOK;
    }

    CResponse GetFPGAStatus(SFPGAInfo& FPGAInfo) override
    {
        meter_.log.push_back("status");
        FPGAInfo = SFPGAInfo{};
        FPGAInfo.byStatus = meter_.configured ? 1 : 0;
        FPGAInfo.byValidation = meter_.configured ? 1 : 0;
        FPGAInfo.dwVersion = meter_.configured ? 0x01020003u : 0u;
        return CResponse::rsOK;
    }

    std::uint16_t FPGASectorCount() override { return sectors; }
    std::uint16_t FPGAPageCount() override { return pages; }

private:
    TFakeMeter& meter_;
};

class TFakeFPGALink : public TMeterLink {
public:
    explicit TFakeFPGALink(bool withFPGA = true) : TMeterLink("FAKE-FPGA")
    {
        if (withFPGA) {
            auto m = std::make_unique<TFakeFPGAMethods>(meter);
            methods = m.get();
            fpga = std::move(m);
        }
    }

    TFakeMeter meter;
    TFakeFPGAMethods* methods = nullptr;  // owned by fpga; null without FPGA storage

    // wPage -> how many more times it is refused.
    std::map<std::uint16_t, int> refusals;
    CResponse refusalAnswer = CResponse::rsTimeOut;
    std::vector<std::uint16_t> attempts;                 // wPage of every ProgramFlashPage call
    std::function<void(const SProgramPage&)> onPage;     // runs on every call (re-entrancy tests)

    CResponse ProgramFlashPage(const SProgramPage& Page) override
    {
        attempts.push_back(Page.wPage);
        meter.log.push_back("page " + std::to_string(Page.wPage));
        if (onPage)
            onPage(Page);
        auto it = refusals.find(Page.wPage);
        if (it != refusals.end() && it->second > 0) {
            --it->second;
            return refusalAnswer;
        }
        std::array<std::uint8_t, 256> data{};
        std::copy(std::begin(Page.byData), std::end(Page.byData), data.begin());
        meter.flash[Page.wPage] = data;
        return CResponse::rsOK;
    }

    // 1 configures the FPGA from its flash: only a stored header whose page
    // count and CRC match the flash's contents gives a configured FPGA.
    CResponse Configure(std::uint8_t byAction) override
    {
        meter.log.push_back("configure " + std::to_string(byAction));
        meter.configured = false;
        if (byAction != 1)
            return CResponse::rsOK;
        if (!meter.headerStored)
            return CResponse::rsFail;
        std::vector<std::uint8_t> bytes;
        for (std::uint16_t p = 1; p <= meter.header.wPages; ++p) {
            auto it = meter.flash.find(p);
            if (it == meter.flash.end())
                return CResponse::rsFail;
            bytes.insert(bytes.end(), it->second.begin(), it->second.end());
        }
        if (meter.header.dwLength > bytes.size() ||
            TCRC16().Calculate(bytes.data(), meter.header.dwLength) != meter.header.wCRC)
            return CResponse::rsFail;
        meter.configured = true;
        return CResponse::rsOK;
    }

    // The flash pages 1.. as one buffer (missing pages as zeros).
    std::vector<std::uint8_t> FlashBytes(std::uint16_t count) const
    {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * 256, 0);
        for (const auto& [page, data] : meter.flash)
            if (page >= 1 && page <= count)
                std::copy(data.begin(), data.end(), bytes.begin() + (page - 1) * 256);
        return bytes;
    }
};

}  // namespace fpgatest
