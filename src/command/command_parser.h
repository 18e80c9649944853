#pragma once
// The two command parsers: recognised text in, command string out.
//
// Both read the vocabulary afresh at every call, write "KOVA: cmd: " and the
// command string to standard output on success and return 0, assigning the
// command string to command. On any failure (a vocabulary member missing or
// of the wrong type, a system-name list shorter than its spoken list, text
// that cannot be written as JSON, memory) they write "exception: " and the
// reason to the error log, leave command unchanged and return -1. Nothing is
// thrown out of them. They run on the recognition worker's thread.
#include <string>

namespace kova {

// The default parser: with dictation (the fifth command) and the
// acquisition fix-up of the finished command string.
int ParseCommand(std::string& command, std::string text);

// The clinic parser: Korean ordinals become digits, an object named
// "Patient" also yields the patient's name; no dictation, no fix-up.
int ParseClinicCommand(std::string& command, std::string text);

}  // namespace kova
