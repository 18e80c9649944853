#pragma once
// The quality tool's options for the segmentation keys, made from the key
// table: every key has one, which sets it ("off" removes it), and the usage
// text gives each option's key, unit, range, rule and what it builds on.
// Used by the tool and by the test that holds every key to an option.
#include <stdexcept>
#include <string>

#include "audio/segmentation_keys.h"
#include "common/json.h"
#include "segmentation_quality.h"

namespace kova::quality {

// The row whose option is flag; null for another option.
inline const SegmentationKey* KeyOfOption(const std::string& flag) {
    for (const SegmentationKey& row : SegmentationKeys()) {
        if (flag == row.option) return &row;
    }
    return nullptr;
}

// What an option's value is written as in the usage text.
inline const char* OptionValueName(const SegmentationKey& row) {
    if (row.kind == KeyKind::YesNo) return "0|1";
    const std::string unit = row.unit;
    if (unit == "milliseconds") return "MS";
    if (unit == "hertz") return "HZ";
    return "X";
}

// Sets row's key in keys from an option's value: "off" removes it, "0" and
// "1" are a yes-or-no key's, anything else a number (checked later, with
// the other keys, as the engine reads them).
inline void SetOption(Json& keys, const SegmentationKey& row, const std::string& value) {
    if (value == "off") {
        keys.erase(row.name);
        return;
    }
    std::size_t used = 0;
    double number = 0;
    try {
        number = std::stod(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size() || (row.kind == KeyKind::YesNo && number != 0 && number != 1)) {
        throw std::runtime_error(std::string(row.option) + " " + value + ": must be " +
                                 (row.kind == KeyKind::YesNo ? "0, 1" : "a number") + " or off");
    }
    if (row.kind == KeyKind::YesNo) {
        keys[row.name] = number != 0;
    } else {
        keys[row.name] = number;
    }
}

// One line per key: "  --end-quiet MS  vad_floor_end_quiet_msec: milliseconds
// from 50 to 5000; rule end_quiet, needs vad_floor_end_margin".
inline std::string KeyOptionsUsage() {
    std::string text;
    for (const SegmentationKey& row : SegmentationKeys()) {
        std::string head = std::string("  ") + row.option + " " + OptionValueName(row);
        if (head.size() < 25) head.resize(25, ' ');
        text += head + " " + row.name + ": " + RangeText(row);
        if (row.required) text += "; required, the tool starts at " + DefaultKeys()[row.name].dump();
        if (*row.rule) text += std::string("; rule ") + row.rule;
        std::string needs;
        for (const char* need : row.needs) {
            if (need && *need) needs += std::string(needs.empty() ? "" : " and ") + need;
        }
        if (!needs.empty()) text += ", needs " + needs;
        if (row.retired) text += "; has no effect any more";
        text += "\n";
    }
    return text;
}

}  // namespace kova::quality
