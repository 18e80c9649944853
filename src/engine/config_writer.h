#pragma once
// Changing the recognition language, the one write-back to the configuration.
//
// Called by setLang on the host's thread.
#include <string>

#include "common/json.h"
#include "common/messages.h"

namespace kova {

// Stores lang as config's "lang". When that changed it, prints
// "KOVA: set lang -> ..." and, when fileWasRead, rewrites path with the
// whole document. The rewrite goes through a temporary file in the same
// folder and a rename, so a crash mid-write leaves the old file whole. A
// configuration that was never read (missing or unparsable) is not
// overwritten: that would replace the user's file with a stub.
void SetConfigLanguage(const Messages& out, const std::string& path, Json& config, const std::string& lang,
                       bool fileWasRead);

// Writes config to path, pretty-printed with 4 spaces and a final line
// end, atomically. Returns false with a reason when it could not.
// A link is followed and its target replaced; the new file keeps the old
// one's mode (and owner and group where allowed), or says in warning what it
// could not keep.
bool WriteConfigFile(const Json& config, const std::string& path, std::string& reason, std::string& warning);

}  // namespace kova
