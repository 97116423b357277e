// The control panel of the simulated world, for tests and tools: describe
// the world, plug and unplug cables, change a meter's versions and flow,
// make entry points fail or answer late, count calls, and look inside a
// meter (its RAM and non-volatile settings, its display, what it sent).
//
// Cables are numbered from 0 in the order of the world description.
// Functions that name a cable answer 0 when done and -1 for a cable that
// does not exist.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/metersim/MeterSim.h"

// ---------------------------------------------------------------------------
// The world

// Replaces the world by the one `config` describes (the text of a world ini
// file, see README.md); null or empty gives the default world: one cable
// "VS836-001 Lumetto" with current firmware. Open channels stay open and
// find their cable again in the new world. Failure rules, delays and call
// counts are cleared, and calls told never to answer are released. Answers
// 0, or -1 with metersim_last_error() saying which line is wrong (the world
// is then left as it was).
METERSIM_API std::int32_t metersim_reset(const char* config);

// As metersim_reset with the file named in METERSIM_CONFIG (the default
// world when unset). The world starts this way on first use.
METERSIM_API std::int32_t metersim_reset_from_environment(void);

// The world's clock runs `rate` times as fast as real time from now on
// (between 1 and 100; answers -1 for another rate): meters boot, report,
// count their totals and keep their clocks by it, and a cable's timed
// replug waits by it. Late entry answers (metersim_delay) keep real time.
// For tests that only need a meter to have started, not how long it took;
// a reset brings the rate back to 1.
METERSIM_API std::int32_t metersim_set_clock_rate(double rate);

METERSIM_API const char* metersim_last_error(void);

// Adds a cable of a family ("Lumetto", "Lumetto-3.2", "ProcessLumetto",
// "Dorvex", "Tessiq", "TessiqD"); an empty description or serial takes the
// family's. Answers the new cable's number, or -1 for an unknown family.
METERSIM_API std::int32_t metersim_add_cable(const char* family, const char* description,
                                             const char* serial);

METERSIM_API std::int32_t metersim_plug(std::int32_t cable, std::int32_t plugged);

// The cable's USB texts (see metersim_usb_text): the number of description
// reads that fail after each plug-in, starting now, and whether the
// description is padded with blanks to the 64 characters of the cable's
// memory. World keys DescriptionFailures and PadDescription.
METERSIM_API std::int32_t metersim_set_usb_options(std::int32_t cable, std::int32_t descriptionFailures,
                                                   std::int32_t padDescription);

// The far end of a cable's serial line (see the converter functions of
// MeterSim.h, which also read its memory, line settings and CBUS pins):
// bytes it sends to the host, what the host has written (taken: a second
// call gives only what came since; *got says how many, at most `size`),
// and the levels at which it holds the CBUS pins that are not driven
// (bits 0-3, all high by default).
METERSIM_API std::int32_t metersim_usb_feed(std::int32_t cable, const void* data, std::uint32_t size);
METERSIM_API std::int32_t metersim_usb_take_written(std::int32_t cable, void* out, std::uint32_t size,
                                                    std::uint32_t* got);
METERSIM_API std::int32_t metersim_set_cbus_inputs(std::int32_t cable, std::uint8_t levels);

// ---------------------------------------------------------------------------
// The meter behind a cable

// Versions as the meter reports them. `hardware` is SBoardInfo.wHardware
// (board type in bits 8-15, issue in bits 4-7).
METERSIM_API std::int32_t metersim_set_versions(std::int32_t cable, std::uint16_t os,
                                                std::uint16_t app, std::uint16_t fpga,
                                                std::uint16_t hardware);

// Forces the application state (CAppStatus, with bit 7 for a scrambled
// image) the meter reports; -1 lets the meter boot and run by itself.
METERSIM_API std::int32_t metersim_force_app_status(std::int32_t cable, std::int32_t status);

// A silent meter stays connected but reports nothing (no prompt, status,
// flow or measurement).
METERSIM_API std::int32_t metersim_set_silent(std::int32_t cable, std::int32_t silent);

// Live flow in litres per second.
METERSIM_API std::int32_t metersim_set_flow(std::int32_t cable, float litresPerSecond);

// Accumulated total in millilitres (saturating as metersim_set_accumulated_total).
METERSIM_API std::int32_t metersim_set_total(std::int32_t cable, std::uint64_t millilitres);
METERSIM_API std::uint64_t metersim_total(std::int32_t cable);

// The meter's RAM (nv 0) or non-volatile (nv 1) user settings; reading an
// erased non-volatile copy gives its 0xFF bytes. Writing puts the record
// as given (checksum and all) in that copy.
METERSIM_API std::int32_t metersim_read_user_settings(std::int32_t cable, std::int32_t nv,
                                                      SUserConfig* out);
METERSIM_API std::int32_t metersim_write_user_settings(std::int32_t cable, std::int32_t nv,
                                                       const SUserConfig* in);

// The configuration record likewise; status -2 when `size` is not the
// meter's record size.
METERSIM_API std::int32_t metersim_read_configuration(std::int32_t cable, std::int32_t nv, void* out,
                                                      std::uint32_t size);

// A named record (see metersim_record), RAM (nv 0) or non-volatile (nv 1);
// zeros of the asked size when it was never written, -2 for another size.
METERSIM_API std::int32_t metersim_read_record(std::int32_t cable, std::int32_t nv, const char* name,
                                               void* out, std::uint32_t size);

// The answer byte of the configuration check (world key CheckAnswer,
// default 39, the answer of a record the meter accepts).
METERSIM_API std::int32_t metersim_set_check_answer(std::int32_t cable, std::uint8_t answer);

// Sector `sector` of device 0 will not erase: its erase answers 1 with
// `status` as the status byte (world keys FailSector, FailSectorStatus);
// -1 lets every sector erase. The bit mask of sectors erased and not
// written since (bit n for sector n).
METERSIM_API std::int32_t metersim_fail_sector(std::int32_t cable, std::int32_t sector, std::uint8_t status);
METERSIM_API std::uint64_t metersim_erased_sectors(std::int32_t cable);

// The application pages (fpga 0, the header page included) or FPGA pages
// (fpga 1) the meter holds: written since their store was last erased.
// -1 for a cable that does not exist.
METERSIM_API std::int32_t metersim_firmware_pages(std::int32_t cable, std::int32_t fpga);

// The internal serial number, a plain numbered value (see metersim_value),
// the display record with the value it shows (CLCDCurrentDisplay), the
// last output test asked for, and whether the meter talks binary (1), its
// text protocol (0) or nothing (-1: not connected).
METERSIM_API std::int32_t metersim_internal_serial(std::int32_t cable, char* out, std::size_t size);
METERSIM_API std::int32_t metersim_read_value(std::int32_t cable, const char* name,
                                              std::uint32_t* value);
METERSIM_API std::int32_t metersim_display(std::int32_t cable, SLCDDisplay* lcd,
                                           std::uint8_t* current);
METERSIM_API std::int32_t metersim_last_test(std::int32_t cable, STestValues* values);
METERSIM_API std::int32_t metersim_protocol(std::int32_t cable);

// The page key table with which the meter reads application pages (all
// zero, i.e. no key, by default).
METERSIM_API std::int32_t metersim_set_page_key(std::int32_t cable, const std::uint8_t key[256]);

// Restarts the meter as metersim_reset_system does.
METERSIM_API std::int32_t metersim_reboot(std::int32_t cable);

// Queues a meter message (message callback) or a system message for the
// channel connected to the cable.
METERSIM_API std::int32_t metersim_post_message(std::int32_t cable, std::uint8_t code, const char* text);
METERSIM_API std::int32_t metersim_post_sys_message(std::int32_t cable, const char* text);

// Benchmark mode: while on, the channel of the cable sends flow records
// back to back instead of 10 a second (status and measurements keep their
// pace).
METERSIM_API std::int32_t metersim_flood(std::int32_t cable, std::int32_t on);
// Benchmark mode at a chosen pace: while `framesPerSecond` is above 0 (and
// no flood is on), the channel sends that many flow records a second, on
// the world's clock, catching up after a late wake-up; 0 brings back the
// meter's own 10 a second.
METERSIM_API std::int32_t metersim_flow_rate(std::int32_t cable, std::int32_t framesPerSecond);

enum MeterSimRecordKind : std::int32_t {
    msFlow = 0, msStatus = 1, msMeasurement = 2, msPrompt = 3, msConnect = 4, msDisconnect = 5
};
// Records of a kind delivered through channels of this cable since the
// world was made (a status counts once, though it is reported twice: as
// the OS status and as the extended status).
METERSIM_API std::uint64_t metersim_sent(std::int32_t cable, std::int32_t kind);

// ---------------------------------------------------------------------------
// Entry points

// From now on `entry` (an entry point name, "Kiv3_3_SetUserConfig", or one
// qualified by its library, "Kiv3_3.Initialise") answers `status` without
// doing anything; status -1 removes the rule. metersim_fail_next does so
// for the next `times` calls only.
METERSIM_API void metersim_fail(const char* entry, std::int32_t status);
METERSIM_API void metersim_fail_next(const char* entry, std::int32_t status, std::int32_t times);

// `entry` answers `ms` milliseconds late; -1 never answers (the call blocks
// until the rule is changed, metersim_release or metersim_reset); 0 removes
// the delay and releases calls that wait.
METERSIM_API void metersim_delay(const char* entry, std::int32_t ms);
METERSIM_API void metersim_release(void);

// How many calls `entry` has had (under either name form).
METERSIM_API std::uint64_t metersim_call_count(const char* entry);
METERSIM_API void metersim_clear_counts(void);

// How many calls are waiting inside metersim_enter now (delayed or hung).
METERSIM_API std::int32_t metersim_waiting_calls(void);

// Channels open now (opened and not yet closed).
METERSIM_API std::int32_t metersim_open_channels(void);

// The library's version word and date (GetVersionInfo, GetVersionDate).
METERSIM_API void metersim_set_library_version(const char* library, std::uint32_t version,
                                               std::uint32_t date);
