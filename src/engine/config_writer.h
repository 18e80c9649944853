#pragma once
// Changing the recognition language, the one write-back to the configuration.
//
// Called by setLang on the host's thread, one change at a time per engine;
// engines in one process and processes on one folder serialise through
// the configuration's lock file.
#include <string>

#include "common/json.h"
#include "common/messages.h"

namespace kova {

// Stores lang as config's "lang". When that changes it, prints
// "KOVA: set lang -> ..." and, when fileWasRead, rewrites the configuration
// at path (the engine's) with it. false (with a "KOVA: ** could not rewrite" line) when the rewrite
// failed: config is then left as it was. A configuration that was never
// read (missing or unparsable) is not overwritten: that would replace the
// user's file with a stub; the change is then kept in config only.
bool SetConfigLanguage(const Messages& out, const std::string& path, Json& config, const std::string& lang,
                       bool fileWasRead);

// Rewrites the configuration at path with "lang" set to lang, under the
// configuration's lock: the file as it is now (what another engine or an
// administrator changed in it is kept), with the members of config it
// lacks appended, or config itself when the file cannot be read as an
// object. Pretty-printed with 4 spaces and a final line end, replaced
// atomically (see platform/replace_file.h: mode and owner kept or the
// rewrite refused). A link is followed and its target replaced. false with
// the reason when the file was left as it was.
bool WriteConfigLanguage(const Json& config, const std::string& lang, const std::string& path, std::string& reason);

}  // namespace kova
