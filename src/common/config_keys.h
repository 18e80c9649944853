#pragma once
// The keys of one configuration document that the engine reads, and the
// lines for those it does not.
//
// Every settings reader notes each key it looks up (the read helpers of
// config_values.h do it for them), so a key is known by being read: a
// reader added anywhere makes its keys known without a list kept elsewhere.
// Once every reader has run, a key of the file that none of them looked up
// is one nothing will ever read, most often a misspelt one, and gets a line
// naming the nearest known key.
//
// A key a reader still takes but that changes nothing any more (a retired
// one, kept so that an older configuration still loads) is noted as such
// when the file gives it, and gets one line saying it has no effect.
//
// Filled and read on the thread that builds the engine (or a tool reading
// the same keys).
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kova {

class ConfigKeys {
public:
    // key is one a reader takes.
    void Know(std::string_view key);
    bool Knows(std::string_view key) const;
    // The known key with the fewest single-character edits from key (the
    // first noted of equals); empty when none is known.
    std::string Nearest(std::string_view key) const;
    const std::vector<std::string>& All() const { return known; }
    // key, given in the file, is read and checked but has no effect any
    // more.
    void Retire(std::string_view key);
    const std::vector<std::string>& Retired() const { return retired; }

private:
    std::vector<std::string> known;    // in the order first noted
    std::vector<std::string> retired;  // the same
};

// One line for every member of config that known does not hold, in the
// file's order: the file, the key and the nearest known key. Keys are
// written as JSON strings, so a key holding a line end stays on its line.
std::vector<std::string> UnknownKeyLines(const Json& config, const ConfigKeys& known, const std::string& file);

// One line for every retired key the file gave, once each, in the order they
// were read: the file and the key, which has no effect any more.
std::vector<std::string> RetiredKeyLines(const ConfigKeys& known, const std::string& file);

}  // namespace kova
