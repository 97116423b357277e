// The user settings file's one table of rows: TMeterLink's file operations
// write and read the file through it, and a loaded file is checked against
// its ranges (TIniRecordMap::Check) before it is read, so the writer, the
// reader and the check name the same keys.
#pragma once

#include "core/IniRecordMap.h"

#include <string>

// Built on first use; read-only after that.
const TIniRecordMap& UserSettingsFileMap();

// What a file saved now would hold in place of the shared settings' values
// that no file holds (a NaN, a range's outside): one line per field, "[section]
// key = value written as value"; empty when the file holds them all.
std::string UserSettingsNoFileHolds();
