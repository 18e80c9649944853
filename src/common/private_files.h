#pragma once
// Folders and files the engine writes hold patient data (ids, recognised
// text, voices): on POSIX what the engine creates is readable by its owner
// only (folders 0700, files 0600), whatever the umask. What exists already
// keeps the mode its owner gave it. On Windows files inherit the folder's
// access rules. Called by the daily log (any thread), the utterance writer
// (the recognition worker) and the engine's construction (the host's thread).
#include <cstdio>
#include <string>
#include <system_error>

namespace kova {

// Makes path and the folders above it that are missing.
void CreatePrivateDirectories(const std::string& path, std::error_code& error);

// Like std::fopen for writing: mode starts with "w" (truncate) or "a"
// (append), "t" or "b" may follow. nullptr (errno set) on failure.
std::FILE* OpenPrivateFile(const std::string& path, const char* mode);

}  // namespace kova
