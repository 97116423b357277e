// The user settings file's one table of rows: TMeterLink's file operations
// write and read the file through it, and a loaded file is checked against
// its ranges (TIniRecordMap::Check) before it is read, so the writer, the
// reader and the check name the same keys.
#pragma once

#include "core/IniRecordMap.h"

// Built on first use; read-only after that.
const TIniRecordMap& UserSettingsFileMap();
