/*
 * Reads a configuration document into one optional number per table row, and answers from the same
 * rows which rules exist and which keys go when a rule is turned off. Reading takes two passes:
 * the first checks and stores the values, the second checks that a given key has the keys it
 * builds on. Turning a rule off follows those same links the other way, from a key to whatever
 * builds on it. KeyRow looks in the built-in rows, while the reading and rule functions work on
 * the table they are handed. The shared data is constant, so no order of calls is needed.
 */
#include "audio/segmentation_keys.h"

#include <algorithm>
#include <iterator>

#include "audio/segmentation_settings.h"

namespace kova {
namespace {

// The minimum speech and silence are at most the longest utterance: 19 s.
constexpr double kLongestUtteranceMs = kMaxUtteranceBuffers * kMsPerBuffer;
// The largest raw log energy a buffer can have: ln(32768^2) is 20.8.
constexpr double kLargestLogEnergy = 21.0;
// The largest difference of log energies a room rule takes: 20 is 87 dB,
// more than any two buffers of a room differ by.
constexpr double kLargestRise = 20.0;
// The longest run a room rule counts: 5 s.
constexpr double kLongestRunMs = 5000.0;

// Named once because a row's unit goes straight into the range text of error lines.
constexpr const char* kMilliseconds = "milliseconds";
constexpr const char* kRise = "a log-energy difference";

using K = SegKey;
constexpr KeyKind kNumber = KeyKind::Number;
constexpr KeyKind kYesNo = KeyKind::YesNo;

// The order is the rules' order in the leave-one-out and in the recorded
// streams: a rule comes where the table first names it.
constexpr SegmentationKey kRows[] = {
    {K::EnergyThreshold, "vad_energy_th", "--energy-th", kNumber, kRise, 0, kLargestLogEnergy, true, "", {}, false},
    {K::MinSilence, "vad_min_silence_duration_msec", "--min-silence", kNumber, kMilliseconds, 0, kLongestUtteranceMs,
     true, "", {}, false},
    {K::MinSpeech, "vad_min_speech_duration_msec", "--min-speech", kNumber, kMilliseconds, 0, kLongestUtteranceMs,
     true, "", {}, false},
    {K::FloorWindow, "vad_floor_window_msec", "--floor-window", kNumber, kMilliseconds, kMsPerBuffer,
     kMaxFloorBuffers * kMsPerBuffer, false, "floor", {}, false},
    {K::StartRise, "vad_floor_start_rise", "--start-rise", kNumber, kRise, 0, kLargestRise, false, "start_rise",
     {"vad_floor_window_msec"}, false},
    {K::MinPeakRise, "vad_floor_min_peak_rise", "--min-peak-rise", kNumber, kRise, 0, kLargestRise, false,
     "min_peak_rise", {"vad_floor_start_rise"}, false},
    {K::EndMargin, "vad_floor_end_margin", "--end-margin", kNumber, kRise, 0, kLargestRise, false, "end_margin",
     {"vad_floor_window_msec"}, false},
    {K::EndSilence, "vad_floor_end_silence_msec", "--end-silence", kNumber, kMilliseconds, kMsPerBuffer,
     kLongestRunMs, false, "end_silence", {"vad_floor_end_margin"}, false},
    {K::EndQuiet, "vad_floor_end_quiet_msec", "--end-quiet", kNumber, kMilliseconds, kMsPerBuffer, kLongestRunMs,
     false, "end_quiet", {"vad_floor_end_margin"}, false},
    {K::AudibleRise, "vad_floor_audible_rise", "--audible-rise", kNumber, kRise, 0, kLargestRise, false,
     "audible_rise", {"vad_floor_end_margin"}, false},
    {K::EndCap, "vad_floor_end_cap", "--end-floor-cap", kNumber, kRise, 0, kLargestRise, false, "end_cap",
     {"vad_floor_end_margin"}, false},
    {K::RestartRise, "vad_floor_restart_rise", "--restart-rise", kNumber, kRise, 0, kLargestRise, false,
     "restart_rise", {"vad_floor_end_margin"}, false},
    {K::RoomFloorWindow, "vad_floor_room_window_msec", "--room-floor-window", kNumber, kMilliseconds, kMsPerBuffer,
     kMaxFloorBuffers * kMsPerBuffer, false, "room_floor", {"vad_floor_end_margin"}, false},
    {K::FromOnset, "vad_min_speech_from_onset", "--from-onset", kYesNo, "", 0, 1, false, "from_onset", {}, false},
    {K::RiseWindow, "vad_energy_rise_window_msec", "--rise-window", kNumber, kMilliseconds, 300,
     kMaxRiseWindowBuffers * kMsPerBuffer, false, "rise_window", {}, false},
    {K::ToneShare, "vad_max_tone_share", "--max-tone-share", kNumber, "a share", 0.01, 1, false, "tone_share", {},
     false},
    {K::ToneGlide, "vad_max_tone_glide_hz", "--max-tone-glide", kNumber, "hertz", 0.1, 50, false, "tone_glide", {},
     false},
    {K::LeadIn, "vad_lead_in_msec", "--lead-in", kNumber, kMilliseconds, kLeadInBuffers * kMsPerBuffer,
     kMaxLeadInBuffers * kMsPerBuffer, false, "lead_in", {}, false},
    {K::ModelTarget, "vad_model_target_energy", "--model-target", kNumber, "a log energy", 0, kLargestLogEnergy,
     false, "model_level", {}, false},
    {K::ModelMaxGain, "vad_model_max_gain", "--model-max-gain", kNumber, "a gain", 1, 100, false, "model_level",
     {"vad_model_target_energy"}, false},
    // The three make one rule: any of them alone would be silently off or
    // run on a value nobody chose.
    {K::ReturnValley, "vad_return_valley_msec", "--return-valley", kNumber, kMilliseconds, kMsPerBuffer,
     kLongestRunMs, false, "speaker_return", {"vad_return_depth", "vad_return_rise"}, false},
    {K::ReturnDepth, "vad_return_depth", "--return-depth", kNumber, kRise, 0, kLargestRise, false, "speaker_return",
     {"vad_return_valley_msec"}, false},
    {K::ReturnRise, "vad_return_rise", "--return-rise", kNumber, kRise, 0, kLargestRise, false, "speaker_return",
     {"vad_return_valley_msec"}, false},
    // The longer silence after short speech: the two make one rule, either
    // alone would run on a value nobody chose.
    {K::HoldSilence, "vad_floor_hold_silence_msec", "--hold-silence", kNumber, kMilliseconds, kMsPerBuffer,
     kLongestRunMs, false, "end_hold", {"vad_floor_end_silence_msec", "vad_floor_hold_speech_msec"}, false},
    {K::HoldSpeech, "vad_floor_hold_speech_msec", "--hold-speech", kNumber, kMilliseconds, kMsPerBuffer,
     kLongestRunMs, false, "end_hold", {"vad_floor_hold_silence_msec"}, false},
};

// Runs at compile time and needs both tests. A row missing or swapped in the middle shows up as an
// id that differs from its index. A missing last row shows up only in the size: without HoldSpeech
// the ids 0 to 23 still match, but 24 rows are not the Count of 25.
constexpr bool RowsInIdOrder() {
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        if (static_cast<std::size_t>(kRows[i].id) != i) return false;
    }
    return std::size(kRows) == static_cast<std::size_t>(SegKey::Count);
}
static_assert(RowsInIdOrder(), "the reader finds each value by its row: one row per SegKey, in its order");

// Asks only whether the key is there, whatever its value, so a yes-or-no key set to false still
// counts as given.
bool Given(const Json& config, const char* key) { return config.contains(key); }

}  // namespace

// The copy is made on the first call and lives until the program ends, so row pointers found in it
// stay good. The language makes that first call safe from several threads.
const SegmentationTable& SegmentationKeys() {
    static const SegmentationTable table(std::begin(kRows), std::end(kRows));
    return table;
}

// The id is the index itself, which the assertion above guarantees. Count is no row and must not
// be passed: it would read one past the end.
const SegmentationKey& KeyRow(SegKey id) { return kRows[static_cast<std::size_t>(id)]; }

// Compares the text, not the pointers. The result points into table, so it must not outlive it,
// and RuleKeys relies on this to work out a row's index.
const SegmentationKey* FindSegmentationKey(const std::string& name, const SegmentationTable& table) {
    const auto row = std::find_if(table.begin(), table.end(), [&](const SegmentationKey& k) { return name == k.name; });
    return row == table.end() ? nullptr : &*row;
}

SegmentationValues ReadSegmentationValues(Json& config, const ConfigSource& file, const SegmentationTable& table) {
    SegmentationValues values(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SegmentationKey& row = table[i];
        std::optional<double> value;
        if (row.kind == KeyKind::YesNo) {
            // Noted before the test for presence, so the ledger learns of a yes-or-no key the
            // document leaves out.
            file.Read(row.name);
            // An absent key stays nullopt, which a caller can tell from an explicit false, stored
            // as 0.
            if (Given(config, row.name)) value = ConfigValue<bool>(config, file, row.name) ? 1.0 : 0.0;
        } else if (row.required) {
            value = ConfigNumber(config, file, row.name, row.low, row.high, row.unit);
        } else {
            value = OptionalConfigNumber(config, file, row.name, row.low, row.high, row.unit);
        }
        // Comes after the value was read, so a retired key with a bad value is still refused. Once
        // reset, it looks to the caller just like an absent key.
        if (value && row.retired) {
            file.Retired(row.name);
            value.reset();
        }
        values[i] = value;
    }
    // Only once every value is known to be right: a key's own error comes
    // before what it lacks.
    for (const SegmentationKey& row : table) {
        // A retired key changes nothing, so nothing it lacks matters.
        if (row.retired || !Given(config, row.name)) continue;
        // One level is enough, as each needed key is itself a row checked here. With
        // vad_floor_min_peak_rise and vad_floor_start_rise given but no vad_floor_window_msec, the
        // start rise's row is the one refused.
        for (const char* need : row.needs) {
            // Slots of needs that a row leaves unfilled are null, so the pointer is tested before
            // the text.
            if (need && *need && !Given(config, need)) {
                RefuseConfigValue(file.name, row.name, std::string("needs \"") + need + "\", which is not set");
            }
        }
    }
    return values;
}

std::vector<std::string> SegmentationRules(const SegmentationTable& table) {
    std::vector<std::string> rules;
    for (const SegmentationKey& row : table) {
        if (row.retired || !*row.rule) continue;
        // The first row naming a rule sets its place; later ones add nothing, so the three
        // speaker_return rows give one entry. The search is linear, which keeps the table's order
        // where a sorted set would not.
        if (std::find(rules.begin(), rules.end(), row.rule) == rules.end()) rules.emplace_back(row.rule);
    }
    return rules;
}

// Marks the rule's own rows, then spreads the mark to the rows that need them. For "end_silence"
// that is vad_floor_end_silence_msec, then vad_floor_hold_silence_msec, which needs it, then
// vad_floor_hold_speech_msec, which needs that one. A rule no row names gives an empty list.
std::vector<std::string> RuleKeys(const std::string& rule, const SegmentationTable& table) {
    std::vector<bool> off(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) off[i] = rule == table[i].rule;
    // Whatever needs a key that is off goes too, until nothing more does.
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (off[i]) continue;
            for (const char* need : table[i].needs) {
                const SegmentationKey* needed = need && *need ? FindSegmentationKey(need, table) : nullptr;
                // The subtraction gives a row index only because the search ran over this same
                // table. A need that names no row of it is passed over.
                if (needed && off[static_cast<std::size_t>(needed - table.data())]) {
                    off[i] = grew = true;
                    // Leaves only the loop over needs: one missing key is enough to turn the row
                    // off.
                    break;
                }
            }
        }
    }
    std::vector<std::string> keys;
    // Collected in a separate walk, so the keys come in the table's order and not in the order
    // they were marked.
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (off[i]) keys.emplace_back(table[i].name);
    }
    return keys;
}

std::string RangeText(const SegmentationKey& row) {
    // The three-argument call picks another overload, so this does not call itself. A yes-or-no
    // row's 0 and 1 are never shown as a range.
    return row.kind == KeyKind::YesNo ? std::string("true or false") : RangeText(row.unit, row.low, row.high);
}

}  // namespace kova
