#pragma once
// The segmentation core's event streams over recorded sessions, as text:
// what the differential test compares the core against, and what the
// quality tool's --streams mode writes. A stream is every event of one
// session under one configuration, in order; the configurations are the
// shipped one and each with one rule turned off, so a change to the core
// that moves any rule's behaviour shows, not only the shipped sum of them.
//
// One file per session list ("tuning.streams" for tuning.txt). Per session,
// a line "session NAME FINGERPRINT" (the fingerprint of its samples: a
// session made differently is told apart from a core that cuts differently),
// then one line per configuration: its name, then the events, each as
// STEP:KIND:START[:END][:mMOVED-FROM][:rRETURNED-AT] (the buffer index of
// the step; S started, E ended, D-REASON dropped; the rest ring positions,
// each only when the event has it), or "=" when the stream is the shipped
// configuration's.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/segmentation_keys.h"
#include "segmentation_quality.h"
#include "session_list.h"

namespace kova::quality {

// Every list of the quality tool's session folder, in the order the tool
// reports them; the streams cover them all.
inline constexpr const char* kSessionLists[] = {"sessions",          "tuning",           "check",
                                                "real_tuning",       "real_check",       "ko_tuning",
                                                "ko_check",          "room_real_tuning", "room_real_check",
                                                "room_synth_tuning", "room_synth_check", "room_ko_tuning",
                                                "room_ko_check"};

// A rule turned off: the configuration keys removed from the shipped ones
// (a rule's own keys and every key that builds on them), from the key table,
// in its order of rules.
struct RuleOff {
    std::string name;  // "no_" and the rule's name
    std::vector<std::string> keys;
};

inline std::vector<RuleOff> RulesOff() {
    std::vector<RuleOff> rules;
    for (const std::string& rule : SegmentationRules()) rules.push_back({"no_" + rule, RuleKeys(rule)});
    return rules;
}

// The segmentation keys of the shipped configuration file.
inline Json ShippedKeys(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Json::parse(in);
}

// The configurations a stream file holds, in its order: "shipped", then
// each rule off. A rule the configuration does not hold is off already:
// turning it off would repeat the shipped stream.
inline std::vector<std::pair<std::string, Params>> StreamConfigurations(const std::string& shippedPath) {
    const Json shipped = ShippedKeys(shippedPath);
    std::vector<std::pair<std::string, Params>> out;
    out.emplace_back("shipped", ParamsFromConfig(shipped, shippedPath));
    for (const RuleOff& rule : RulesOff()) {
        if (std::none_of(rule.keys.begin(), rule.keys.end(), [&](const std::string& key) { return shipped.contains(key); })) {
            continue;
        }
        Json keys = shipped;
        for (const std::string& key : rule.keys) keys.erase(key);
        out.emplace_back(rule.name, ParamsFromConfig(keys, shippedPath + " with " + rule.name));
    }
    return out;
}

inline std::string Fingerprint(const std::vector<int16_t>& samples) {
    uint64_t h = SessionScores::kFresh;
    for (const int16_t s : samples) {
        for (const int shift : {0, 8}) {
            h ^= static_cast<uint8_t>(static_cast<uint16_t>(s) >> shift);
            h *= 1099511628211ull;
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

inline const char* KindText(const SegmentEvent& e) {
    switch (e.kind) {
        case SegmentKind::Started: return "S";
        case SegmentKind::Ended: return "E";
        case SegmentKind::Dropped: break;
    }
    switch (e.reason) {
        case DropReason::TooShort: return "D-short";
        case DropReason::Tone: return "D-tone";
        case DropReason::ToneGlide: return "D-glide";
        case DropReason::QuieterThanRoom: return "D-quiet";
        case DropReason::DeviceLost: return "D-lost";
        case DropReason::Stopped: return "D-stopped";
        case DropReason::Replaced: return "D-replaced";
        case DropReason::None: break;
    }
    return "D-none";
}

// Every event of one session under p, as one line's text (without the
// configuration's name).
inline std::string EventStream(SessionScores& scores, const Params& p) {
    std::string out;
    ForEachEvent(scores, p, [&](std::size_t step, const SegmentEvent& e) {
        if (!out.empty()) out += ' ';
        out += std::to_string(step) + ':' + KindText(e) + ':' + std::to_string(e.startX);
        if (e.endX >= 0) out += ':' + std::to_string(e.endX);
        if (e.movedFrom >= 0) out += ":m" + std::to_string(e.movedFrom);
        if (e.returnedAt >= 0) out += ":r" + std::to_string(e.returnedAt);
    });
    return out;
}

// The text of one session's block: its line, then one per configuration.
inline std::string StreamBlock(Session& session, const std::vector<std::pair<std::string, Params>>& configurations) {
    std::string block = "session " + session.name + " " + Fingerprint(session.scores.Samples()) + "\n";
    std::string shipped;
    for (const auto& [name, p] : configurations) {
        const std::string stream = EventStream(session.scores, p);
        if (name == "shipped") shipped = stream;
        block += name + " " + (name != "shipped" && stream == shipped ? std::string("=") : stream) + "\n";
    }
    return block;
}

// A stream file's blocks, by session, in order.
inline std::vector<std::pair<std::string, std::string>> ReadStreamFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("no stream file " + path);
    std::vector<std::pair<std::string, std::string>> blocks;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("session ", 0) == 0) {
            std::istringstream words(line);
            std::string word, name;
            words >> word >> name;
            blocks.emplace_back(name, "");
        }
        if (blocks.empty()) throw std::runtime_error(path + ": a stream before any session line");
        blocks.back().second += line + "\n";
    }
    return blocks;
}

inline std::string StreamFileHead(const std::string& list) {
    return "# The segmentation core's events over every session of " + list +
           ".txt, shipped and with each rule off.\n"
           "# Made by: segmentation_quality MODEL SESSION_DIR --config cfg/kova_config.json --streams tests/data/segmenter_streams\n"
           "# Event: STEP:KIND:START[:END][:mMOVED-FROM][:rRETURNED-AT]; \"=\" is the shipped configuration's stream.\n";
}

}  // namespace kova::quality
