/*
 * Registers the first constructed TProgramFPGA as the global ProgramFPGA and clears that pointer
 * when the same instance is destroyed.
 */
#include "firmware/ProgramFPGA.h"

TProgramFPGA* ProgramFPGA = nullptr;

TProgramFPGA::TProgramFPGA()
{
    FPGAData.SetValidation("00000000");
    FPGAData.SetFileValidation("00000000");
    FPGAData.teEndian = TEndian::teLittleEndian;
    // A later instance leaves the global pointing at the first one.
    if (ProgramFPGA == nullptr)
        ProgramFPGA = this;
}

TProgramFPGA::~TProgramFPGA()
{
    // Destroying an instance that never registered leaves the global untouched.
    if (ProgramFPGA == this)
        ProgramFPGA = nullptr;
}
