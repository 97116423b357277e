// The installation check that runs before any window exists: every file and
// folder listed in "RequiredFiles.txt" beside the program must be present,
// and a listed file must not be older than the date listed with it. An
// installation without the list is not checked.
//
// The list holds one entry per line in comma text: fields separated by
// commas or unquoted blanks, a field with blanks or commas in double quotes
// (a doubled quote inside stands for one). Field 1 is a path, field 2 (files
// only, optional) the earliest acceptable date as YYYYMMDD; further fields
// are ignored. Paths may be written with "\" (read as "/"); a path ending in
// a separator names a folder; a path not starting with "/" is taken relative
// to the program's folder. A line without fields is skipped.
//
// The list is read as UTF-8 (a byte order mark is dropped), or as UTF-16
// when it opens with a UTF-16 byte order mark, as editors save it. A zero
// byte ends its line: what follows it up to the line break is ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* RequiredFilesName = "RequiredFiles.txt";
inline constexpr const char* ProgramExitingText = "** PROGRAM EXITING **";

struct TRequiredFilesCheck {
    // The list was found (without it the check passes).
    bool bListFound = false;
    bool bPassed = true;
    // One line, ending in CR LF, per failed entry, in list order:
    //   "Required directory missing:" + path
    //   "Required file missing: " + path
    //   "File: " + path + " is dated too early"
    // Paths as checked (absolute, with "/").
    std::string sFindings;
};

// The fields of every line of the list's contents that names a path (field
// 1 not empty), in list order, as the check reads them. Never raises but
// for a lack of memory.
std::vector<std::vector<std::string>> RequiredFilesEntries(std::string_view content);

// Checks the list in `folder` (the program's folder when empty). Never
// raises; a list that exists but cannot be read fails the check with a
// finding that says so.
TRequiredFilesCheck CheckRequiredFiles(const std::string& folder = {});

// What a failed check shows: the findings followed by "** PROGRAM EXITING **".
std::string RequiredFilesMessage(const TRequiredFilesCheck& check);

// The start-up step: checks the program's folder (or `folder`) and returns
// when the check passes. When it fails, shows the message in a plain box
// (one OK button, no icon) through the platform's prompt and then ends the
// program at once with exit code 1, so a launcher sees that it did not
// start. Call it after the prompt service is installed and before the first
// window is made.
void CheckRequiredFilesOrExit(const std::string& folder = {});
