#pragma once
// The segmentation keys of a configuration document, one row each: its name,
// the quality tool's option for it, its kind, unit and range, the rule it
// belongs to and the keys it builds on. Every key is written here once:
// ReadSegmentationSettings reads every key through the table, the quality
// tool makes its options, its usage text and the rules it turns off from
// it, and the tests walk it.
//
// A row can be retired: its key changes nothing any more, but a document
// that still holds it (a clinic's copy of an older configuration) loads: the
// value is checked as it always was, and the file's ledger notes the key,
// so the engine says once that it has no effect.
//
// Constant; any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/config_values.h"
#include "common/json.h"

namespace kova {

// Every duration is counted in whole 50 ms buffers.
inline constexpr double kMsPerBuffer = 50.0;

// The rows of the shipped table, in its order: the reader finds each value
// by its row.
enum class SegKey : std::size_t {
    EnergyThreshold,
    MinSilence,
    MinSpeech,
    FloorWindow,
    StartRise,
    MinPeakRise,
    EndMargin,
    EndSilence,
    EndQuiet,
    AudibleRise,
    EndCap,
    RestartRise,
    RoomFloorWindow,
    FromOnset,
    RiseWindow,
    ToneShare,
    ToneGlide,
    LeadIn,
    ModelTarget,
    ModelMaxGain,
    ReturnValley,
    ReturnDepth,
    ReturnRise,
    HoldSilence,
    HoldSpeech,
    Count
};

enum class KeyKind { Number, YesNo };

struct SegmentationKey {
    SegKey id;
    const char* name;    // "vad_floor_end_cap"
    const char* option;  // the quality tool's "--end-floor-cap"
    KeyKind kind;
    // What the error line calls a number ("must be milliseconds from 50 to
    // 5000"); empty for a yes-or-no key, which has no range.
    const char* unit;
    double low, high;
    // The score-and-rise rule's three: no value of their own, never off.
    bool required;
    // The rule it belongs to, as the leave-one-out and the streams turn it
    // off ("end_margin" is "no_end_margin"); empty for the required keys.
    const char* rule;
    // The keys it builds on; given without one of them it is refused, as it
    // would otherwise be silently off (a null entry is none).
    const char* needs[2];
    // Accepted and checked, but changes nothing any more.
    bool retired;
};

using SegmentationTable = std::vector<SegmentationKey>;

// The shipped table.
const SegmentationTable& SegmentationKeys();
const SegmentationKey& KeyRow(SegKey id);
// The row of table named name; null when it has none.
const SegmentationKey* FindSegmentationKey(const std::string& name,
                                           const SegmentationTable& table = SegmentationKeys());

// The values of one document, one per row of the table it was read with: a
// number as given, a yes-or-no as 1 or 0; nullopt when absent or retired.
using SegmentationValues = std::vector<std::optional<double>>;

// Reads every row of table from config: a required key's absence, a value
// of the wrong type or out of its range, then a key given without one it
// needs (in the table's order) raise ConfigValueError naming file and key.
// Every key is noted in file's ledger, a retired key given also as retired.
// config is taken by reference: a required key that is absent is added as
// null, as every lookup of the configuration does.
SegmentationValues ReadSegmentationValues(Json& config, const ConfigSource& file,
                                          const SegmentationTable& table = SegmentationKeys());

// The rules of table that can be turned off, in the order the table first
// names them (retired rows are no rule).
std::vector<std::string> SegmentationRules(const SegmentationTable& table = SegmentationKeys());

// The keys that turning rule off removes: its own and every key that builds
// on one of them, at any depth (a key left without what it needs would be
// refused), in the table's order.
std::vector<std::string> RuleKeys(const std::string& rule, const SegmentationTable& table = SegmentationKeys());

// The range's text as error lines give it: "milliseconds from 50 to 5000".
std::string RangeText(const SegmentationKey& row);

}  // namespace kova
