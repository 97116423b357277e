// The files the program's logs have open for writing, program-wide: a log
// claims its file when it opens it and gives it back when it closes it, so
// that a second log (or a save of any other file of the program) never
// writes into, empties or replaces a file a log is writing. A file is known
// by its device and inode, not by its name: another name of the same file
// (a relative path, a link) is the same file.
//
// Any thread; the claims are kept under one lock.
#pragma once

#include <string>
#include <sys/types.h>

// Claims the file for `writer` (a name the operator knows, "the diagnostic
// data log"). False, with the writer holding it, when another log has it.
bool ClaimLogFile(dev_t device, ino_t inode, const std::string& writer, std::string& heldBy);
void ReleaseLogFile(dev_t device, ino_t inode);

// The writer of the log that has the file at this name open, or empty (no
// such file, or no log writes it).
std::string LogWriterOf(const std::string& fileName);

// What the operator is told when a file is refused because a log writes it.
std::string LogFileInUseMessage(const std::string& fileName, const std::string& writer);
