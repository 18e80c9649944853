// What the demo hosts share: the table of entry points they look up in the
// library, and their command line.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kova/kova_api.h"

namespace kova::tools {

struct HostApi {
    KovaCliInt* (*create)() = nullptr;
    void (*onEvent)(KovaCallback) = nullptr;
    void (*onSpeechEnd)(KovaCallback) = nullptr;
    void (*onSpeechStart)(KovaCallback) = nullptr;
    void (*onTimeOver)(KovaCallback) = nullptr;
    const char* (*getCmd)(KovaCliInt*) = nullptr;
    const char* (*getHyp)(KovaCliInt*) = nullptr;
    const char* (*getLang)(KovaCliInt*) = nullptr;
    int (*setLang)(KovaCliInt*, const char*) = nullptr;
    int (*start)(KovaCliInt*) = nullptr;
    int (*stop)(KovaCliInt*) = nullptr;
    // Appended after the eleven; a library without them leaves these null.
    void (*onOutcome)(KovaOutcomeCallback) = nullptr;
    int (*getOutcome)(KovaCliInt*) = nullptr;
};

// The outcome's name as the header spells it, without its prefix.
inline const char* OutcomeName(int outcome) {
    static const char* const names[] = {"NONE", "RECOGNISED", "UNDERSTOOD_NOTHING", "NO_SPEECH",
                                        "SERVER_UNREACHABLE", "SERVER_TIMED_OUT", "SERVER_ERROR",
                                        "DROPPED_TOO_SHORT", "DROPPED_TONE", "DROPPED_QUIET", "REPLACED",
                                        "DEVICE_LOST", "STOPPED", "ENGINE_ERROR"};
    return outcome >= 0 && outcome < static_cast<int>(sizeof names / sizeof names[0]) ? names[outcome] : "UNKNOWN";
}

struct HostOptions {
    std::string library;
    std::string lang;
    int maxResults = 0;
    double maxSeconds = 0;
    bool flag = false;  // the host's own switch, named by flagOption
};

// Reads --library, --lang, --results, --seconds and the host's own switch.
// Returns -1 to go on, or the status to exit with: usage(0)'s after --help,
// 2 after an unknown option or a missing value.
inline int ParseHostOptions(int argc, char** argv, const char* tool, const char* flagOption, int (*usage)(int),
                            HostOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") return usage(0);
        if (arg == flagOption) {
            options.flag = true;
        } else if (arg == "--library" && hasValue) {
            options.library = argv[++i];
        } else if (arg == "--lang" && hasValue) {
            options.lang = argv[++i];
        } else if (arg == "--results" && hasValue) {
            options.maxResults = std::atoi(argv[++i]);
        } else if (arg == "--seconds" && hasValue) {
            options.maxSeconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "%s: unknown option or missing value: %s (see --help)\n", tool, arg.c_str());
            return 2;
        }
    }
    return -1;
}

}  // namespace kova::tools
