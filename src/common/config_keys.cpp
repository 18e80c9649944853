/*
 * Collects the keys that readers look up and compares a loaded document against them. Lookups are
 * linear searches over lists kept in first-noted order, which also decides ties for the nearest
 * key. The unknown-key lines are complete only after every reader has noted its keys, since a key
 * not yet noted counts as unknown.
 */
#include "common/config_keys.h"

#include <algorithm>
#include <cstddef>

namespace kova {
namespace {

// Levenshtein distance over bytes: keys are ASCII in practice, and a
// misspelling is a letter too many, too few or swapped for another.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    // One row of the distance table is kept, row[j] being the distance from the part of a read so
    // far to the first j bytes of b. For "ab" and "b" it goes {0,1}, {1,1}, {2,1}: distance 1.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous row's value at j - 1, which row[j - 1] has already lost.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

void ConfigKeys::Know(std::string_view key) {
    if (!Knows(key)) known.emplace_back(key);
}

void ConfigKeys::Retire(std::string_view key) {
    // Noted as known too, so a retired key does not also get an unknown-key line.
    Know(key);
    if (std::find(retired.begin(), retired.end(), key) == retired.end()) retired.emplace_back(key);
}

bool ConfigKeys::Knows(std::string_view key) const {
    return std::find(known.begin(), known.end(), key) != known.end();
}

std::string ConfigKeys::Nearest(std::string_view key) const {
    const std::string* best = nullptr;
    std::size_t bestDistance = 0;
    for (const std::string& candidate : known) {
        const std::size_t distance = EditDistance(key, candidate);
        // Strictly less, so the first noted of equally near keys stays.
        if (!best || distance < bestDistance) {
            best = &candidate;
            bestDistance = distance;
        }
    }
    return best ? *best : std::string();
}

std::vector<std::string> UnknownKeyLines(const Json& config, const ConfigKeys& known, const std::string& file) {
    std::vector<std::string> lines;
    // Only an object's iterator has keys; key() on another type's raises an error.
    if (!config.is_object()) return lines;
    for (auto it = config.begin(); it != config.end(); ++it) {
        if (known.Knows(it.key())) continue;
        // The key comes from the file: bytes that are not valid UTF-8 are replaced, where the
        // default dump would throw.
        std::string line = "** Error: " + file + ": unknown key " + Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
        const std::string nearest = known.Nearest(it.key());
        if (!nearest.empty()) line += " (the nearest known key is " + Json(nearest).dump() + ")";
        line += "; nothing reads it";
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> RetiredKeyLines(const ConfigKeys& known, const std::string& file) {
    std::vector<std::string> lines;
    for (const std::string& key : known.Retired()) {
        lines.push_back("KOVA: " + file + ": " + Json(key).dump() +
                        " has no effect any more; it is accepted, and changes nothing");
    }
    return lines;
}

}  // namespace kova
