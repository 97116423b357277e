// The simulated world as the stand-in libraries see it: open a channel to
// the meter behind a cable, receive what the meter reports through a sink,
// and run the meter's commands. Every stand-in (Kiv3_3, Kiv3_2_25, Kiv3_2M,
// CabrixFTDI, ftd2xx) is a thin translation of its library's entry points
// onto these functions, so all of them share one world: one libmetersim per
// process, resident until exit, which keeps each meter's RAM and
// non-volatile memory across reloads of the libraries that reach it.
//
// Conventions:
// - Functions answer a library status: 0 done, 1 refused, 2 wrong size,
//   3 missing, 4 no answer (the meter is not connected, or it talks its
//   text protocol and ignores binary commands).
// - Records are copied in and out whole; the world keeps nothing that the
//   caller hands it by address.
// - Sink functions are called on the channel's own thread, never while the
//   world holds a lock, and never after metersim_close returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/FirmwareRecords.h"
#include "core/MeterRecords.h"

#define METERSIM_API extern "C" __attribute__((visibility("default")))

// What the meter reports, as the channel delivers it. Any member may be null.
struct MeterSimSink {
    void* context;
    void (*connect)(void* context, const char* serial);
    void (*disconnect)(void* context);
    void (*message)(void* context, std::uint8_t code, std::uint16_t size, const char* data);
    void (*sysMessage)(void* context, const char* text);
    void (*osStatus)(void* context, const SOSStatus* status);
    void (*statusEx)(void* context, const SSysStatusEx* status);
    void (*flow)(void* context, const SFlowInfo* flow);
    void (*point)(void* context, const SSamplePoint* point);
    void (*measurement)(void* context, const SMeasurement* measurement);
};

// ---------------------------------------------------------------------------
// Channels

// Opens a channel of `library` (the stand-in's library name, "Kiv3_3") with
// a thread of its own. The channel talks to the cable whose serial is
// `serial`; failing that, to the first plugged cable whose description is
// `identifier`; failing that, to the first plugged cable of a board that the
// library serves. Until such a cable is plugged in it waits; then it reports
// connect, the text prompt or the binary reports, and disconnect when the
// cable goes. Answers the channel number (> 0).
METERSIM_API std::int32_t metersim_open(const char* library, const char* identifier,
                                        const char* serial, const MeterSimSink* sink);

// Stops the channel and joins its thread: no sink call follows the return.
// Called from the channel's own thread (inside a sink call) it stops the
// channel and the thread is joined later. An unknown channel is ignored.
METERSIM_API void metersim_close(std::int32_t channel);

// The first thing every entry point of a stand-in does: counts the call
// under `entry` and under "library.entry", waits the delay that the tests
// set for it (for ever for a call told never to answer, until released) and
// answers the status the tests forced for it, or -1 to carry on normally.
METERSIM_API std::int32_t metersim_enter(const char* library, const char* entry);

// The library's own version word and version date (GetVersionInfo,
// GetVersionDate): from the world description, else a default per library.
METERSIM_API std::uint32_t metersim_library_version(const char* library);
METERSIM_API std::uint32_t metersim_library_date(const char* library);

// ---------------------------------------------------------------------------
// Cables (the FTDI view of the world)

struct MeterSimCableInfo {
    char description[64];
    char serial[32];
    std::int32_t plugged;
    std::uint8_t board;  // CBoardType of the meter behind it
};

// Number of cables in the world, plugged or not, and one cable's details
// (index from 0, in the order of the world description). Status 1 for an
// index out of range.
METERSIM_API std::int32_t metersim_cable_count(void);
METERSIM_API std::int32_t metersim_cable_info(std::int32_t cable, MeterSimCableInfo* info);

// Power-cycles the cable's port: it reads as unplugged for `ms` and then as
// plugged again (channels see a disconnect and a new connect).
METERSIM_API std::int32_t metersim_cycle_port(std::int32_t cable, std::int32_t ms);

// One text of a plugged cable as its USB memory gives it: the description
// (`serial` 0) or the serial number (`serial` 1), cut to fit `size` with its
// NUL. The description can be as long as the memory's 64 characters (the
// cable info above holds only 63). Status 1 when this description read
// fails (a cable just plugged in may be set to fail a few), 3 for a cable
// that does not exist or is not plugged in.
METERSIM_API std::int32_t metersim_usb_text(std::int32_t cable, std::int32_t serial, char* out,
                                            std::size_t size);

// ---------------------------------------------------------------------------
// A cable's USB converter (the FTDI view): its memory, the serial line
// behind it and its four CBUS pins. Each function answers 0, 1 for an
// argument it cannot take, and 3 for a cable that does not exist or is not
// plugged in. Unplugging the cable (or power-cycling its port) empties what
// the line had received and puts the line settings back to their defaults.

// The converter's memory. The texts are at most 64 characters and their
// NUL; `options` are the chip's further option bytes, kept as written. The
// description and serial programmed take effect when the cable next
// enumerates (plugged in again, or its port power-cycled): until then the
// listing shows the old ones.
struct MeterSimUsbMemory {
    std::uint16_t vendorId, productId;
    std::uint16_t maxPower, pnp, selfPowered, remoteWakeup;
    char manufacturer[65], manufacturerId[65], description[65], serial[65];
    std::uint8_t options[92];
};
METERSIM_API std::int32_t metersim_usb_memory(std::int32_t cable, MeterSimUsbMemory* out);
METERSIM_API std::int32_t metersim_usb_program_memory(std::int32_t cable, const MeterSimUsbMemory* in);

// The line settings as the host last set them (defaults: 9600 Bd, 8 data
// bits, one stop bit (0), no parity, no flow control, no break, latency
// 16 ms, bit mode and mask 0). The world keeps what it is given; the
// library checks the values.
struct MeterSimUsbLine {
    std::uint32_t baudRate;
    std::uint8_t wordLength, stopBits, parity;
    std::uint16_t flowControl;
    std::uint8_t xon, xoff;
    std::uint8_t breakOn;
    std::uint8_t latency;
    std::uint8_t bitMask, bitMode;
};
METERSIM_API std::int32_t metersim_usb_line(std::int32_t cable, MeterSimUsbLine* out);
METERSIM_API std::int32_t metersim_usb_set_line(std::int32_t cable, const MeterSimUsbLine* in);

// Bytes on the line: how many the far end has sent that the host has not
// read, reading at most `size` of them (*got says how many), writing
// (everything written is taken), and emptying what was received (`rx`).
METERSIM_API std::int32_t metersim_usb_queue(std::int32_t cable, std::uint32_t* count);
METERSIM_API std::int32_t metersim_usb_read(std::int32_t cable, void* out, std::uint32_t size,
                                            std::uint32_t* got);
METERSIM_API std::int32_t metersim_usb_write(std::int32_t cable, const void* in, std::uint32_t size);
METERSIM_API std::int32_t metersim_usb_purge(std::int32_t cable, std::int32_t rx);

// The levels of the CBUS pins (bits 0-3) as they read now: in the CBUS
// bit-bang mode (bit mode 20h) a pin whose direction bit (bits 4-7 of the
// mask) is set reads as it is driven (bits 0-3 of the mask); every other
// pin reads the level the far end holds it at (metersim_set_cbus_inputs).
METERSIM_API std::int32_t metersim_usb_cbus(std::int32_t cable, std::uint8_t* levels);

// ---------------------------------------------------------------------------
// The boot-loader view of a cable (the boot-loader host libraries reach the
// board's processor directly, without a channel). Each answers 0, or -1 for
// a cable that does not exist.

// Boot-loader mode on (the application stops, the flow reads 0) or off (the
// board restarts into its application).
METERSIM_API std::int32_t metersim_boot_mode(std::int32_t cable, std::int32_t on);
// 1 in boot-loader mode, 0 not, -1 no such cable.
METERSIM_API std::int32_t metersim_boot_state(std::int32_t cable);
// Clears every row the boot-loader holds.
METERSIM_API std::int32_t metersim_boot_erase(std::int32_t cable);
// Writes one row (replacing what the row held).
METERSIM_API std::int32_t metersim_boot_write_row(std::int32_t cable, std::uint8_t arrayId, std::uint16_t row,
                                                  const std::uint8_t* data, std::uint32_t size);
// Reads one row: its length (copying at most `size` bytes), or -2 for a row
// never written since the last erase.
METERSIM_API std::int32_t metersim_boot_read_row(std::int32_t cable, std::uint8_t arrayId, std::uint16_t row,
                                                 std::uint8_t* out, std::uint32_t size);
// How many rows the boot-loader holds.
METERSIM_API std::int32_t metersim_boot_row_count(std::int32_t cable);

// ---------------------------------------------------------------------------
// Meter commands, each on an open channel

// User settings (SUserConfig). Reading answers the RAM copy. Sending checks
// the checksum (status 1 and no change when it is wrong) and writes RAM;
// `store` writes the non-volatile copy too. Meters of families that store
// every change write both whatever `store` says.
METERSIM_API std::int32_t metersim_user_settings(std::int32_t channel, SUserConfig* out);
METERSIM_API std::int32_t metersim_send_user_settings(std::int32_t channel, const SUserConfig* in,
                                                      std::int32_t store);

// The non-volatile copy of the user settings (an erased copy reads as its
// 0xFF bytes).
METERSIM_API std::int32_t metersim_stored_user_settings(std::int32_t channel, SUserConfig* out);

// The configuration record of the meter's generation (1304 bytes for the
// current one), checksummed in its last word like the user settings. A size
// other than the meter's answers status 2. Sending writes RAM and the
// non-volatile copy (the libraries store a configuration as they send it).
METERSIM_API std::int32_t metersim_configuration(std::int32_t channel, void* out, std::uint32_t size);
METERSIM_API std::int32_t metersim_send_configuration(std::int32_t channel, const void* in,
                                                      std::uint32_t size);
// As metersim_send_configuration, for libraries that send a configuration
// to RAM and store it apart: `store` 0 writes RAM only.
METERSIM_API std::int32_t metersim_set_configuration(std::int32_t channel, const void* in,
                                                     std::uint32_t size, std::int32_t store);
// The non-volatile copy of the configuration; status 2 for another size.
METERSIM_API std::int32_t metersim_stored_configuration(std::int32_t channel, void* out,
                                                        std::uint32_t size);
// The meter's check of a configuration record: status 2 for a record of
// another size, 1 (and *answer 0) for a wrong checksum; otherwise 0 with the
// meter's answer byte (39 for a record it accepts, or what the tests set).
// Nothing is changed.
METERSIM_API std::int32_t metersim_check_configuration(std::int32_t channel, const void* in,
                                                       std::uint32_t size, std::uint8_t* answer);
// Overwrites `size` bytes of the RAM configuration at `offset` (one part of
// the record) and renews its checksum.
METERSIM_API std::int32_t metersim_patch_configuration(std::int32_t channel, std::uint32_t offset,
                                                       const void* in, std::uint32_t size);

// Other records a meter keeps in RAM and non-volatile memory, by name (the
// pulse-input table of the display, for instance). A record never written
// reads as zeros of the asked size.
METERSIM_API std::int32_t metersim_record(std::int32_t channel, const char* name, void* out,
                                          std::uint32_t size);
METERSIM_API std::int32_t metersim_send_record(std::int32_t channel, const char* name,
                                               const void* in, std::uint32_t size,
                                               std::int32_t store);

// The non-volatile copy of such a record (zeros of the asked size when it
// was never stored).
METERSIM_API std::int32_t metersim_stored_record(std::int32_t channel, const char* name, void* out,
                                                 std::uint32_t size);

// Erases one sector of a non-volatile device. Device 0 holds the settings:
// the last sector the configuration, the one before it the user settings
// (sectors 15 and 14 of a 16-sector meter, 31 and 30 of a 32-sector one);
// on a meter with an FPGA the sectors from 0 hold its image, 256 pages
// each. *status (may be null) is 0 on success, 0xFF for a device or sector
// that does not exist; a sector the tests made fail answers 1 with the
// status byte they chose.
METERSIM_API std::int32_t metersim_erase_sector(std::int32_t channel, std::uint8_t device,
                                                std::uint8_t sector, std::uint8_t* status);

// The meter's clock, as the packed date and time.
METERSIM_API std::int32_t metersim_set_clock(std::int32_t channel, std::uint32_t packed);
METERSIM_API std::int32_t metersim_clock(std::int32_t channel, std::uint32_t* packed);

// Memory blocks: at most 1024 bytes (status 2 beyond), inside the area
// (status 1 beyond).
METERSIM_API std::int32_t metersim_read_memory(std::int32_t channel, const SMemoryBlockHeader* header,
                                               SByteData* data);
METERSIM_API std::int32_t metersim_write_memory(std::int32_t channel, const SMemoryBlock* block);

// The serial protocol: 1 the binary protocol (the null command), 0 the text
// protocol with its "<" prompt (close comms). A raw string holding a
// carriage return also opens the binary protocol. A null text is allowed.
METERSIM_API std::int32_t metersim_set_binary(std::int32_t channel, std::int32_t binary);
METERSIM_API std::int32_t metersim_raw_text(std::int32_t channel, const char16_t* text);

// The output test: test mode for byTime tenths of a second with the levels
// asked; meanwhile the flow records' Stats.byCount is the tenths left. A
// request without a time changes the levels only; an all-zero one ends it.
METERSIM_API std::int32_t metersim_test_outputs(std::int32_t channel, const STestValues* values);

// A key press (CKeyCode) on the meter's display.
METERSIM_API std::int32_t metersim_key(std::int32_t channel, std::uint8_t key);

// The accumulated total in millilitres as the 48-bit count low / high. The
// meter keeps at most 0xFFFE_FFFF_FFFF (a high word of 0xFFFF means "no
// total"): larger values, and a total that grows past it, stay there.
METERSIM_API std::int32_t metersim_set_accumulated_total(std::int32_t channel, std::uint32_t low,
                                                         std::uint16_t high);
METERSIM_API std::int32_t metersim_reset_total(std::int32_t channel);

// Batches (older meters).
METERSIM_API std::int32_t metersim_batch(std::int32_t channel, std::int32_t start, float amount);

// The board's internal serial number: the text up to its NUL, read no
// further than the record's 18-byte field; a text that does not end within
// the field (more than 17 characters) is refused with status 2.
METERSIM_API std::int32_t metersim_set_internal_serial(std::int32_t channel, const char* text);

// Plain numbered settings that the meter keeps and reports back
// ("DebugOptions", "DisplayOptions", "Options", "Point", "ZeroNullMode",
// "BlockAccumulation", "Configure", "AppMode", "CheckGain", ...).
// "AppMode" (SetAppMode) also acts: 5 quiet (status asQuiet, no measurement
// records, flow and status go on), 2 running with measurements, 4 paused.
// "ZeroNullMode" also acts: 1 makes the flow frames report wStatus bit 6
// (nulling) for about 3 s, then bit 5 (nulled) until it is set to 0.
METERSIM_API std::int32_t metersim_set_value(std::int32_t channel, const char* name, std::uint32_t value);
METERSIM_API std::int32_t metersim_value(std::int32_t channel, const char* name, std::uint32_t* value);

// Application: erase, start (paused or running), stop; its header; pages.
// Starting with no application answers 1. Page 0 is the header page; the
// meter removes the page key (see metersim_set_page_key) before it reads it.
METERSIM_API std::int32_t metersim_erase_app(std::int32_t channel);
METERSIM_API std::int32_t metersim_start_app(std::int32_t channel, std::int32_t paused);
METERSIM_API std::int32_t metersim_stop_app(std::int32_t channel);
METERSIM_API std::int32_t metersim_app_header(std::int32_t channel, SAppHeaderEx* header);
METERSIM_API std::int32_t metersim_program_app_page(std::int32_t channel, const SProgramPageDW* page);

// Extended flash: erase, program a page, CRC of what was programmed (the
// firmware CRC-16 over the low three bytes of each word, pages in order),
// program the OS from it when the CRC given matches (else status 1).
METERSIM_API std::int32_t metersim_erase_extended(std::int32_t channel);
METERSIM_API std::int32_t metersim_program_extended(std::int32_t channel, const SProgramPageDW* page);
METERSIM_API std::int32_t metersim_check_extended(std::int32_t channel, std::uint16_t* crc);
METERSIM_API std::int32_t metersim_program_os(std::int32_t channel, std::uint16_t crc);

// FPGA image storage.
METERSIM_API std::int32_t metersim_erase_fpga(std::int32_t channel, std::uint8_t size);
METERSIM_API std::int32_t metersim_program_flash_page(std::int32_t channel, const SProgramPage* page);
METERSIM_API std::int32_t metersim_fpga_status(std::int32_t channel, SFPGAInfo* info);
METERSIM_API std::int32_t metersim_fpga_file(std::int32_t channel, SFPGAFileHeader* header);
METERSIM_API std::int32_t metersim_set_fpga_file(std::int32_t channel, const SFPGAFileHeader* header);
METERSIM_API std::int32_t metersim_retrieve_fpga(std::int32_t channel, std::uint16_t* result);

// The board record as the meter reports it (hardware, application version,
// internal serial number).
METERSIM_API std::int32_t metersim_board_info(std::int32_t channel, SBoardInfo* out);

// Versions of the meter (GetVersion).
METERSIM_API std::int32_t metersim_version_info(std::int32_t channel, SVersionInfo* info);

// Serial speed: the meter allocates the speed asked, at most 921 (kBd / 1).
METERSIM_API std::int32_t metersim_comms_speed(std::int32_t channel, std::uint16_t requested,
                                               std::uint16_t* allocated);

// Restarts the meter: RAM settings reloaded from non-volatile memory (the
// defaults where it is erased), the application boots again, and a meter
// with a text protocol talks it again.
METERSIM_API std::int32_t metersim_reset_system(std::int32_t channel);

// Firmware CRC-16 (reflected polynomial 0xD3E9, as the firmware files use).
METERSIM_API std::uint16_t metersim_crc16(const void* data, std::size_t length);
