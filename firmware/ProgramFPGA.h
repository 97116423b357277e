// The program's one FPGA image and loader, made at start-up before the
// windows and kept to the end: the Hardware Control window takes them as its
// own (`FPGAData`, `FPGALoader`) and the diagnostics window sends its images
// through the same loader.
//
//     TProgramFPGA fpga;                      // main(): becomes ProgramFPGA
//     ProgramFPGA->FPGALoader.LoadFPGAFile(file, CCODEC_Type::ctByte, sError);
//
// Main thread only, like the loader.
#pragma once

#include "firmware/ACEX.h"
#include "firmware/FPGASupport.h"

class TProgramFPGA {
public:
    // The image with the window's published settings: no size given,
    // validations "00000000", little-endian.
    TProgramFPGA();
    ~TProgramFPGA();
    TProgramFPGA(const TProgramFPGA&) = delete;
    TProgramFPGA& operator=(const TProgramFPGA&) = delete;

    TACEX FPGAData;
    TFPGALoader FPGALoader{FPGAData};
};

// The program's instance (null before it is made and after it is gone).
extern TProgramFPGA* ProgramFPGA;
