// What the two configuration models do alike: the hexadecimal form of a
// record and the steps of sending, storing and checking it through the
// current link.
#pragma once

#include "core/IniFile.h"
#include "core/MeterLink.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The record length as four upper-case hexadecimal digits, a colon, then two
// upper-case digits per byte ("0518:0000...").
std::string RecordToHex(const void* record, std::size_t size);

// Reads that form into `record`, checking the whole text before anything
// changes. The text is split at its first colon and both halves trimmed.
// False (record unchanged) when the count is missing or its low 16 bits are
// not `size`, or fewer than 2 x size characters follow the colon (characters
// past them are ignored). A character that is no hexadecimal digit, in the
// count or among the record's digits, raises EConvertError("Illegal
// Hexadecimal Character"), the record unchanged.
bool RecordFromHex(std::string_view sHexData, void* record, std::size_t size);

// The store (bStore) or send of the current link, with its trace line
// "link.storeConfiguration response=:" or "link.sendConfiguration
// response=:" and the answer's ordinal (colour $FF0000). On rsOK sError
// becomes "Configuration Stored " or "Configuration Sent " followed by the
// checksum at pwChecksum read after the link answered, as four upper-case hexadecimal
// digits; a failed store leaves `storeErrorText`, a failed send leaves
// sError as it was. True exactly on rsOK. The link's exceptions (an
// operation it does not offer) pass to the caller.
bool SendOnLink(TMeterLink& link, bool bStore, std::string& sError, const void* pwChecksum,
                const char* storeErrorText);

// --- The sensor specification files of both models -------------------------

// "Binary configuration data can only be used for verification as it does
// not contain source parameters. Continue?" (Yes and No, No the default, so
// no prompt service installed answers No): True on Yes.
bool ConfirmBinaryLoad();
// Opens sFileName as an ini into `ini`; False, after saying why through the
// prompt service, when it cannot be read or `known` finds no section of a
// layout in it.
bool OpenSpecFile(const std::string& sFileName, TMemIniFile& ini, bool (*known)(const TIniFile&));
// The steps of Save(sFileName): the ini is opened on sFileName, or for a
// ".BSF" name on its companion (BinaryCompanionName with `extension` at
// `now`), an existing file's content loaded first so that what the writer
// does not write stays; `write` fills it; it is written to disk; for ".BSF"
// `saveBinary` then writes the binary file. True only when every step
// succeeded; an unreadable file is not overwritten.
bool SaveSpecFile(const std::string& sFileName, const char* extension, TDateTime now,
                  const std::function<bool(TMemIniFile&)>& write, const std::function<bool()>& saveBinary);
