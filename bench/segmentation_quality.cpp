// segmentation_quality: how the segmenter's utterances cover the commands of
// spoken sessions, with the real model, hundreds of times faster than real
// time. Compares segmentation rules and values:
//   segmentation_quality MODEL SESSION_DIR [options]
//     --energy-th X  --min-silence MS  --min-speech MS
//     --floor-window MS  --start-rise X  --end-margin X
//     --config FILE   take the values from a configuration file first
// SESSION_DIR holds sessions.txt and each session's NAME.wav and NAME.truth
// (tests/make_room_sessions.py makes them).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "common/json.h"
#include "segmentation_quality.h"

namespace {

using kova::quality::Params;

void FromConfig(const std::string& path, Params& p) {
    std::ifstream in(path);
    p = kova::quality::ParamsFromConfig(kova::Json::parse(in), p);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: segmentation_quality MODEL SESSION_DIR [options] (see the source's head)\n");
        return 2;
    }
    const std::string model = argv[1], dir = argv[2];
    Params p;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* v = argv[i + 1];
        if (flag == "--config") FromConfig(v, p);
        else if (flag == "--energy-th") p.energyThreshold = std::stof(v);
        else if (flag == "--min-silence") p.minSilenceMs = std::stoi(v);
        else if (flag == "--min-speech") p.minSpeechMs = std::stoi(v);
        else if (flag == "--floor-window") p.floor.floorBuffers = std::stoi(v) / 50;
        else if (flag == "--start-rise") p.floor.startRise = std::stof(v);
        else if (flag == "--end-margin") p.floor.endMargin = std::stof(v);
        else {
            std::fprintf(stderr, "segmentation_quality: unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    std::printf("energy_th %.2f, min silence %d ms, min speech %d ms, floor window %d ms, start rise %.2f, "
                "end margin %.2f\n",
                p.energyThreshold, p.minSilenceMs, p.minSpeechMs, p.floor.floorBuffers * 50,
                static_cast<double>(p.floor.startRise), static_cast<double>(p.floor.endMargin));
    std::printf("%-14s %7s %10s %11s %9s %10s %12s %10s\n", "session", "found", "no command", "utterances", "longest",
                "over cmd", "start offset", "end offset");
    std::ifstream list(dir + "/sessions.txt");
    std::string name;
    int found = 0, commands = 0, noCommand = 0;
    double longest = 0;
    while (std::getline(list, name)) {
        if (name.empty()) continue;
        const auto r = kova::quality::Evaluate(model, dir, name, p);
        std::printf("%-14s %4d/%-2d %10d %11d %8.1fs %9.2fs %+11.2fs %+9.2fs\n", r.name.c_str(), r.found, r.commands,
                    r.noCommand, r.utterances, r.longest, r.longestOverCommand, r.medianStartOffset,
                    r.medianEndOffset);
        found += r.found;
        commands += r.commands;
        noCommand += r.noCommand;
        longest = std::max(longest, r.longest);
    }
    std::printf("%-14s %4d/%-2d %10d %11s %8.1fs\n", "total", found, commands, noCommand, "", longest);
    return 0;
}
