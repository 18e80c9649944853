// Configuration check, settings and vocabulary loading, driven through the
// engine's construction the way KovaCliNew runs them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <optional>
#include <string>

#include "audio/segmentation_keys.h"
#include "common/json.h"
#include "engine/kova_dll.h"
#include "support/config_fixture.h"
#include "support/recorded_engine.h"

namespace kova {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::ValidConfig;
using test::WriteConfig;
using test::WriteFile;
using test::WriteVocabulary;

// Building the engine can end in three ways. The tests here provoke them by writing a
// configuration and usually a vocabulary into a scratch directory, constructing a KovaDll on a
// recording console, and then checking what was printed, thrown or stored. Configured means the
// constructor returned and IsConfigured() is true. NotConfigured means it returned without an
// exception but stopped early after printing a message. Throws means an exception left the
// constructor, so there is no engine object to ask and the exception text carries the result.
enum class Outcome { Configured, NotConfigured, Throws };

// One change to an otherwise valid configuration, with the result it must give. A row changes a
// single member, so a failure can be traced to that key alone.
struct ConfigCase {
    const char* name;
    const char* key;                    // member to change
    // The text goes through Json::parse, so a JSON string needs its own quotes: "\"8089\"" is a
    // string and "8089" is a number. The text "null" keeps the member with a null value, which is
    // a different case from nullopt: a null version is tested apart from an absent one.
    std::optional<const char*> value;   // JSON text; nullopt removes the member
    Outcome outcome;
    // Matched as a substring, so a row can give just the part that tells its error from others.
    // For Throws the file and key are checked separately, which is why many rows leave them out.
    const char* expectedText;           // in stdout, stderr or the exception
};

// GoogleTest's PrintToString finds this operator through the argument's namespace and uses it for
// the trace of a failing row. Without it the row would be shown as raw bytes. The row "port 1"
// prints as: port 1: asr_server_port = "1".
std::ostream& operator<<(std::ostream& os, const ConfigCase& c) {
    return os << c.name << ": " << c.key << " = " << (c.value ? *c.value : "(absent)");
}

// Rows do not depend on one another or on their order, because the loop starts again from
// ValidConfig() for each. The rows expecting "needs ..., which is not set" rely on ValidConfig()
// leaving out the key named there, so adding such a key to the fixture would change their result.
// Range rows sit just outside a limit where that matters: 21 against a top of 20, 450 against a
// bottom of 500, 1050 against a top of 1000. Ports 1 and 65535 are the accepted ends of their
// range.
const ConfigCase kCases[] = {
    {"version absent", "version", std::nullopt, Outcome::NotConfigured,
     "** KOVA: ERROR - user_cfg NO VERSION INFO **"},
    {"version null", "version", "null", Outcome::NotConfigured, "** KOVA: ERROR - user_cfg NO VERSION INFO **"},
    {"version 3.00", "version", "\"3.00\"", Outcome::NotConfigured, "** KOVA: ERROR - user_cfg VERSION -> 3.0 **"},
    {"version number", "version", "3.0", Outcome::Throws, "type must be string, but is number"},
    {"user absent", "user", std::nullopt, Outcome::NotConfigured, "** Error: check user in cfg/kova_config.json"},
    {"user number", "user", "42", Outcome::Throws,
     "cfg/kova_config.json: \"user\": [json.exception.type_error.302] type must be string, but is number"},
    {"lang absent", "lang", std::nullopt, Outcome::NotConfigured, "** Value Error: Check cfg/kova_config.json"},
    {"lang null", "lang", "null", Outcome::NotConfigured, "** Value Error: Check cfg/kova_config.json"},
    {"lang number", "lang", "5", Outcome::Throws,
     "cfg/kova_config.json: \"lang\": [json.exception.type_error.302] type must be string, but is number"},
    {"ip number", "asr_server_ip", "127", Outcome::Throws, "\"asr_server_ip\": [json.exception.type_error.302]"},
    {"port as a number is the same port", "asr_server_port", "8089", Outcome::Configured,
     "KOVA: set vad_energy_th 7.5 \n"},
    {"port number zero", "asr_server_port", "0", Outcome::Throws,
     "cfg/kova_config.json: \"asr_server_port\": must be a port from 1 to 65535 (a string such as \"8089\"), found 0"},
    {"port number fraction", "asr_server_port", "80.5", Outcome::Throws, "must be a port from 1 to 65535"},
    {"port number huge", "asr_server_port", "1e300", Outcome::Throws, "must be a port from 1 to 65535"},
    {"port list", "asr_server_port", "[8089]", Outcome::Throws,
     "\"asr_server_port\": [json.exception.type_error.302] type must be string, but is array"},
    {"timeout negative", "asr_timeout_sec", "-1", Outcome::Throws,
     "cfg/kova_config.json: \"asr_timeout_sec\": must be a number of seconds above 0 and at most 86400"},
    {"timeout huge", "asr_timeout_sec", "1e12", Outcome::Throws, "\"asr_timeout_sec\": must be a number of seconds"},
    {"timeout fine", "asr_timeout_sec", "5", Outcome::Configured, "KOVA: set vad_energy_th 7.5 \n"},
    {"ip absent", "asr_server_ip", std::nullopt, Outcome::NotConfigured,
     "** Value Error: Check cfg/kova_config.json"},
    {"port absent", "asr_server_port", std::nullopt, Outcome::NotConfigured,
     "** Value Error: Check cfg/kova_config.json"},
    {"patient id absent", "patient_id", std::nullopt, Outcome::Throws, "type must be string, but is null"},
    {"patient id number", "patient_id", "7", Outcome::Throws, "type must be string, but is number"},
    {"wait absent", "asr_wait_time_sec", std::nullopt, Outcome::Throws, "type must be number, but is null"},
    {"wait string", "asr_wait_time_sec", "\"5\"", Outcome::Throws, "type must be number, but is string"},
    {"join window absent", "asr_join_window_msec", std::nullopt, Outcome::Configured, "KOVA: set vad_energy_th 7.5 \n"},
    {"join window negative", "asr_join_window_msec", "-50", Outcome::Throws,
     "cfg/kova_config.json: \"asr_join_window_msec\": must be milliseconds from 0 to 1000"},
    {"join window 2 s", "asr_join_window_msec", "2000", Outcome::Throws, "must be milliseconds from 0 to 1000"},
    {"join window text", "asr_join_window_msec", "\"300\"", Outcome::Throws, "type must be number, but is string"},
    {"vocabulary absent", "asr_config_fn", std::nullopt, Outcome::Configured, "KOVA: set vad_energy_th 7.5 \n"},
    {"vocabulary number", "asr_config_fn", "3", Outcome::Throws, "type must be string, but is number"},
    {"model absent", "vad_mdl_fn", std::nullopt, Outcome::Throws, "type must be string, but is null"},
    {"energy string", "vad_energy_th", "\"7\"", Outcome::Throws, "type must be number, but is string"},
    {"silence null", "vad_min_silence_duration_msec", "null", Outcome::Throws, "type must be number, but is null"},
    {"speech list", "vad_min_speech_duration_msec", "[]", Outcome::Throws, "type must be number, but is array"},
    {"floor window text", "vad_floor_window_msec", "\"1500\"", Outcome::Throws, "type must be number, but is string"},
    {"floor window zero", "vad_floor_window_msec", "0", Outcome::Throws, "must be milliseconds from 50 to 5000"},
    {"floor window 6 s", "vad_floor_window_msec", "6000", Outcome::Throws, "must be milliseconds from 50 to 5000"},
    {"onset as 1", "vad_min_speech_from_onset", "1", Outcome::Throws, "type must be boolean, but is number"},
    {"onset alone", "vad_min_speech_from_onset", "true", Outcome::Configured, "KOVA: set vad_energy_th 7.5 \n"},
    {"start rise negative", "vad_floor_start_rise", "-0.5", Outcome::Throws,
     "must be a log-energy difference from 0 to 20"},
    {"end margin list", "vad_floor_end_margin", "[1]", Outcome::Throws, "type must be number, but is array"},
    {"floor window null", "vad_floor_window_msec", "null", Outcome::Throws, "type must be number, but is null"},
    {"end margin null", "vad_floor_end_margin", "null", Outcome::Throws, "type must be number, but is null"},
    {"end silence text", "vad_floor_end_silence_msec", "\"150\"", Outcome::Throws,
     "type must be number, but is string"},
    {"end silence zero", "vad_floor_end_silence_msec", "0", Outcome::Throws, "must be milliseconds from 50 to 5000"},
    {"end silence null", "vad_floor_end_silence_msec", "null", Outcome::Throws, "type must be number, but is null"},
    {"end quiet under a buffer", "vad_floor_end_quiet_msec", "40", Outcome::Throws,
     "must be milliseconds from 50 to 5000"},
    {"peak rise text", "vad_floor_min_peak_rise", "\"0.86\"", Outcome::Throws, "type must be number, but is string"},
    {"peak rise negative", "vad_floor_min_peak_rise", "-1", Outcome::Throws,
     "must be a log-energy difference from 0 to 20"},
    {"end cap over 20", "vad_floor_end_cap", "21", Outcome::Throws, "must be a log-energy difference from 0 to 20"},
    {"end cap bool", "vad_floor_end_cap", "true", Outcome::Throws, "type must be number, but is boolean"},
    {"restart rise negative", "vad_floor_restart_rise", "-0.5", Outcome::Throws,
     "must be a log-energy difference from 0 to 20"},
    {"restart rise null", "vad_floor_restart_rise", "null", Outcome::Throws, "type must be number, but is null"},
    {"onset null", "vad_min_speech_from_onset", "null", Outcome::Throws, "type must be boolean, but is null"},
    {"rise window short", "vad_energy_rise_window_msec", "250", Outcome::Throws,
     "must be milliseconds from 300 to 1000"},
    {"rise window null", "vad_energy_rise_window_msec", "null", Outcome::Throws, "type must be number, but is null"},
    {"tone share text", "vad_max_tone_share", "\"0.1\"", Outcome::Throws, "type must be number, but is string"},
    {"tone share zero", "vad_max_tone_share", "0", Outcome::Throws, "must be a share from 0.01 to 1"},
    {"tone share over 1", "vad_max_tone_share", "1.5", Outcome::Throws, "must be a share from 0.01 to 1"},
    {"tone share alone", "vad_max_tone_share", "0.1", Outcome::Configured, "KOVA: set vad_energy_th 7.5 \n"},
    {"lead-in under the fixed one", "vad_lead_in_msec", "450", Outcome::Throws,
     "must be milliseconds from 500 to 1000"},
    {"lead-in over 1 s", "vad_lead_in_msec", "1050", Outcome::Throws, "must be milliseconds from 500 to 1000"},
    {"lead-in text", "vad_lead_in_msec", "\"800\"", Outcome::Throws, "type must be number, but is string"},
    {"lead-in alone", "vad_lead_in_msec", "800", Outcome::Configured, "KOVA: set vad_energy_th 7.5 \n"},
    {"model target over 21", "vad_model_target_energy", "22", Outcome::Throws, "must be a log energy from 0 to 21"},
    {"model target text", "vad_model_target_energy", "\"16.5\"", Outcome::Throws,
     "type must be number, but is string"},
    {"model gain under 1", "vad_model_max_gain", "0.5", Outcome::Throws, "must be a gain from 1 to 100"},
    {"model gain null", "vad_model_max_gain", "null", Outcome::Throws, "type must be number, but is null"},
    {"model target alone", "vad_model_target_energy", "16.5", Outcome::Configured, "KOVA: set vad_energy_th 7.5 \n"},
    {"energy negative", "vad_energy_th", "-1", Outcome::Throws, "must be a log-energy difference from 0 to 21"},
    {"energy huge", "vad_energy_th", "1e300", Outcome::Throws, "must be a log-energy difference from 0 to 21"},
    {"silence negative", "vad_min_silence_duration_msec", "-1", Outcome::Throws,
     "must be milliseconds from 0 to 19000"},
    {"speech huge", "vad_min_speech_duration_msec", "1e12", Outcome::Throws, "must be milliseconds from 0 to 19000"},
    {"start rise without the window", "vad_floor_start_rise", "0.5", Outcome::Throws,
     "\"vad_floor_start_rise\": needs \"vad_floor_window_msec\", which is not set"},
    {"end silence without the end margin", "vad_floor_end_silence_msec", "150", Outcome::Throws,
     "\"vad_floor_end_silence_msec\": needs \"vad_floor_end_margin\", which is not set"},
    {"audible rise without the end margin", "vad_floor_audible_rise", "2.5", Outcome::Throws,
     "\"vad_floor_audible_rise\": needs \"vad_floor_end_margin\", which is not set"},
    {"end quiet without the end margin", "vad_floor_end_quiet_msec", "300", Outcome::Throws,
     "\"vad_floor_end_quiet_msec\": needs \"vad_floor_end_margin\", which is not set"},
    {"restart rise without the end margin", "vad_floor_restart_rise", "1.15", Outcome::Throws,
     "\"vad_floor_restart_rise\": needs \"vad_floor_end_margin\", which is not set"},
    {"peak rise without the start rise", "vad_floor_min_peak_rise", "0.86", Outcome::Throws,
     "\"vad_floor_min_peak_rise\": needs \"vad_floor_start_rise\", which is not set"},
    {"return valley alone", "vad_return_valley_msec", "700", Outcome::Throws,
     "\"vad_return_valley_msec\": needs \"vad_return_depth\", which is not set"},
    {"return depth without the valley", "vad_return_depth", "1.45", Outcome::Throws,
     "\"vad_return_depth\": needs \"vad_return_valley_msec\", which is not set"},
    {"return rise without the valley", "vad_return_rise", "1.5", Outcome::Throws,
     "\"vad_return_rise\": needs \"vad_return_valley_msec\", which is not set"},
    {"model gain without the target", "vad_model_max_gain", "16", Outcome::Throws,
     "\"vad_model_max_gain\": needs \"vad_model_target_energy\", which is not set"},
    {"tls as text", "asr_server_tls", "\"yes\"", Outcome::Throws, "type must be boolean, but is string"},
    {"tls as 1", "asr_server_tls", "1", Outcome::Throws, "type must be boolean, but is number"},
    {"tls on, the system's store", "asr_server_tls", "true", Outcome::Configured, "KOVA: set vad_energy_th 7.5 \n"},
    {"CA file number", "asr_server_ca_file", "5", Outcome::Throws, "type must be string, but is number"},
    {"CA file empty", "asr_server_ca_file", "\"\"", Outcome::Throws, "must name a PEM file"},
    {"CA file absent while tls is off", "asr_server_ca_file", "\"gone.pem\"", Outcome::Configured,
     "KOVA: set vad_energy_th 7.5 \n"},
    // A port or an address that can never reach the server is refused when
    // the engine is built, not at every utterance; "99999" would otherwise
    // send the patient's audio to port 34463.
    {"port 99999", "asr_server_port", "\"99999\"", Outcome::Throws,
     "cfg/kova_config.json: \"asr_server_port\": must be a port from 1 to 65535 (a string such as \"8089\"), "
     "found \"99999\""},
    {"port \"0\"", "asr_server_port", "\"0\"", Outcome::Throws, "must be a port from 1 to 65535"},
    {"port -1", "asr_server_port", "\"-1\"", Outcome::Throws, "must be a port from 1 to 65535"},
    {"port abc", "asr_server_port", "\"abc\"", Outcome::Throws, "must be a port from 1 to 65535"},
    {"port 80a", "asr_server_port", "\"80a\"", Outcome::Throws, "must be a port from 1 to 65535"},
    {"port empty", "asr_server_port", "\"\"", Outcome::Throws, "must be a port from 1 to 65535"},
    {"port space-padded", "asr_server_port", "\" 8089\"", Outcome::Throws, "found \" 8089\""},
    {"port with a line end", "asr_server_port", "\"8089\\n\"", Outcome::Throws, "found \"8089\\n\""},
    {"port 65535", "asr_server_port", "\"65535\"", Outcome::Configured, "KOVA: set vad_energy_th 7.5 \n"},
    {"port 1", "asr_server_port", "\"1\"", Outcome::Configured, "KOVA: set vad_energy_th 7.5 \n"},
    {"ip empty", "asr_server_ip", "\"\"", Outcome::Throws,
     "cfg/kova_config.json: \"asr_server_ip\": must be a host name or address without blanks, found \"\""},
    {"ip space-padded", "asr_server_ip", "\" 127.0.0.1\"", Outcome::Throws, "without blanks, found \" 127.0.0.1\""},
    {"ip with a trailing blank", "asr_server_ip", "\"127.0.0.1 \"", Outcome::Throws, "without blanks"},
    {"ip a name", "asr_server_ip", "\"localhost\"", Outcome::Configured, "KOVA: set vad_energy_th 7.5 \n"},
    {"vocabulary missing", "asr_config_fn", "\"cfg/gone.json\"", Outcome::Throws,
     "cfg/kova_config.json: \"asr_config_fn\": the vocabulary cfg/gone.json does not exist"},
    {"model missing", "vad_mdl_fn", "\"no-such-model.onnx\"", Outcome::Throws,
     "cfg/kova_config.json: \"vad_mdl_fn\" no-such-model.onnx: Load model"},
};

// Runs the table above row by row: change one member, write the files, build the engine, then
// compare the way construction ended with the row's outcome.
TEST(ConfigLoader, EachKeyAbsentNullOrOfTheWrongType) {
    for (const ConfigCase& c : kCases) {
        // The trace is attached to failures raised until the end of this pass of the loop, so a
        // failed check names its row although the checks are shared by the whole table.
        SCOPED_TRACE(::testing::PrintToString(c));
        // Declared first in the loop body, so it is destroyed last, after the console and the
        // engine. A new one for each row keeps files written for one row from being found by the
        // next.
        ScratchDir dir;
        Json config = ValidConfig();
        // A value replaces the member, while nullopt erases it. Writing null instead of erasing
        // would turn the absent rows into null rows, and the two can differ: a configuration
        // without vad_floor_window_msec is valid, but one with null there is refused.
        if (c.value) {
            config[c.key] = Json::parse(*c.value);
        } else {
            config.erase(c.key);
        }
        WriteConfig(config);
        // The vocabulary gets the same user as the configuration, so a row that changes "user"
        // does not also cause a user mismatch between the two files. With "user" erased there is
        // nothing to copy, and "clinic-a" stands in.
        WriteVocabulary(config.contains("user") ? config["user"] : Json("clinic-a"));

        std::string thrown;
        // Starts as false so that a constructor that throws leaves it false. It becomes true only
        // when an engine was built and reports itself configured.
        bool configured = false;
        // Declared outside the try block, because the output is read after the engine is gone, or
        // after its construction failed and no engine ever existed.
        test::RecordingConsole console;
        // Catches std::exception rather than one particular type, since this test judges an error
        // by its text. The engine lives only inside the block, so its state has to be copied out
        // before the block ends.
        try {
            KovaDll engine = test::RecordedEngine(console);
            configured = engine.IsConfigured();
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        const std::string out = console.Out();
        const std::string err = console.StandardError();

        switch (c.outcome) {
            case Outcome::Configured:
                EXPECT_TRUE(configured);
                EXPECT_EQ(thrown, "");
                // Looks in standard output alone. The threshold line these rows expect is the last
                // one a successful construction prints there, as
                // SettingsAreReadWithTheirLinesInOrder shows, so finding it means that the
                // settings were read to the end.
                EXPECT_NE(out.find(c.expectedText), std::string::npos) << out;
                break;
            case Outcome::NotConfigured:
                EXPECT_FALSE(configured);
                EXPECT_EQ(thrown, "");
                // Some of these messages go to standard output and others to standard error. The
                // row does not say which, so both are searched as one text.
                EXPECT_NE((out + err).find(c.expectedText), std::string::npos) << out << err;
                // A configured engine prints this line right after the loading line. Its absence
                // shows that construction stopped at the failed check and did not merely report it
                // and carry on.
                EXPECT_EQ(out.find("KOVA: Setting user"), std::string::npos) << "construction went on";
                break;
            case Outcome::Throws:
                // When nothing was thrown the text is empty, and find returns npos for a non-empty
                // expected text, so a missing exception fails here without a check of its own.
                EXPECT_NE(thrown.find(c.expectedText), std::string::npos) << thrown;
                // Requires the file and the changed key in the message, whatever the row's own
                // text says. For "timeout huge" that is: cfg/kova_config.json: "asr_timeout_sec".
                // A new check in the engine that throws without this prefix fails here.
                EXPECT_NE(thrown.find(std::string("cfg/kova_config.json: \"") + c.key + "\""), std::string::npos)
                    << thrown;
                break;
        }
    }
}

// Every number the configuration holds, with every room rule on (as
// shipped), against a wrong type, null, a negative, zero, a huge value and
// a fine one: a value outside its range is refused with the file and the
// key, never taken. The segmentation keys are every number row of their
// table, the fine value the shipped one (the lowest of its range for a key
// not shipped).
TEST(ConfigLoader, EveryNumberKeyTakesOnlyItsRange) {
    // A numeric key with what is needed to predict the result of the six values tried on it.
    struct NumberKey {
        std::string key;
        // True when 0 lies within the key's range, in which case the "zero" value must be accepted
        // instead of refused.
        bool zeroIsFine;
        double fine;
    };
    // These two keys are listed by hand, as the rest come from the segmentation table. Zero is
    // refused for both, because a wait or a timeout must be above 0.
    std::vector<NumberKey> keys = {{"asr_wait_time_sec", false, 30}, {"asr_timeout_sec", false, 5}};
    // Read once, before the first scratch directory is made. It supplies the accepted values below
    // and also the segmentation settings copied into each configuration.
    Json shipped = Json::parse(ReadFile(std::string(KOVA_SOURCE_DIR) + "/cfg/kova_config.json"));
    for (const SegmentationKey& row : SegmentationKeys()) {
        // Boolean keys and others that are not numbers have no range to test, and retired rows are
        // left out as well. A numeric row added to the table is picked up here without a change to
        // this test.
        if (row.kind != KeyKind::Number || row.retired) continue;
        // Whether zero is accepted follows from the limits: a range of 0 to 21 contains 0, a range
        // of 50 to 5000 does not. Json::value returns the second argument when the shipped file
        // lacks the key, so the lowest allowed number then serves as the accepted value, which
        // also tests that the lower limit is inclusive.
        keys.push_back({row.name, row.low <= 0 && 0 <= row.high, shipped.value(row.name, row.low)});
    }
    for (const auto& k : keys) {
        // The string "5" looks like a number but must not be converted. The value 1e300 is a
        // finite double far above the ranges, so it shows that the range is checked before a
        // conversion to a smaller type.
        const std::pair<const char*, Json> values[] = {
            {"wrong type", "5"}, {"null", nullptr}, {"negative", -1}, {"zero", 0}, {"huge", 1e300}, {"fine", k.fine},
        };
        // Each pair of key and value gets its own directory, console and engine, so a refusal
        // cannot influence the next attempt.
        for (const auto& [what, value] : values) {
            SCOPED_TRACE(k.key + ", " + what);
            ScratchDir dir;
            Json config = ValidConfig();
            // Copies only the segmentation keys, so the user, the server and the file names remain
            // those of ValidConfig(). With the related keys present together, a key is not refused
            // for lacking another one it needs, and the error seen comes from its own value.
            for (auto it = shipped.begin(); it != shipped.end(); ++it) {
                if (FindSegmentationKey(it.key())) config[it.key()] = it.value();
            }
            // Has to follow the copy loop, which would otherwise put the shipped value back over
            // the one under test.
            config[k.key] = value;
            WriteConfig(config);
            WriteVocabulary("clinic-a");
            test::RecordingConsole console;
            std::string thrown;
            try {
                KovaDll engine = test::RecordedEngine(console);
                // Reached only if construction did not throw. It catches an engine that neither
                // refuses the value nor becomes configured.
                EXPECT_TRUE(engine.IsConfigured());
            } catch (const ConfigValueError& e) {
                thrown = e.what();
            }
            // A null timeout is the default, as an absent one is.
            const bool defaulted = value.is_null() && k.key == "asr_timeout_sec";
            // Works out whether the value must be accepted. For a key with range 0 to 21, zero
            // passes through zeroIsFine, while -1 and 1e300 match neither alternative. The string
            // "5" and null are not numbers, so null is accepted only through the timeout exception
            // above; a null asr_wait_time_sec must be refused.
            const bool taken = defaulted || (value.is_number() && (value == k.fine || (value == 0 && k.zeroIsFine)));
            if (taken) {
                EXPECT_EQ(thrown, "");
            } else {
                // Calling rfind with position 0 can match only at the start, so it tests for a
                // prefix: the message must begin with the file and the key. If nothing was thrown
                // the text is empty, the result is npos, and the check fails.
                EXPECT_EQ(thrown.rfind("cfg/kova_config.json: \"" + k.key + "\": ", 0), 0u) << thrown;
            }
        }
    }
}

// Covers two ways a certificate file can fail: it does not exist, or it exists but holds JSON
// instead of PEM certificates. The table above has the counterpart, where a missing file is
// accepted because TLS is off.
TEST(ConfigLoader, WithTlsOnTheCaFileMustLoadWhenTheEngineIsBuilt) {
    // The expected texts end just before the reason for the failure, which is not compared.
    const std::pair<const char*, const char*> rows[] = {
        {"gone.pem", "cfg/kova_config.json: \"asr_server_ca_file\" gone.pem: cannot load certificates: "},
        {"cfg/vocab.json", "cfg/kova_config.json: \"asr_server_ca_file\" cfg/vocab.json: cannot load certificates: "},
    };
    for (const auto& [file, expected] : rows) {
        SCOPED_TRACE(file);
        ScratchDir dir;
        Json config = ValidConfig();
        config["asr_server_tls"] = true;
        config["asr_server_ca_file"] = file;
        WriteConfig(config);
        // Also creates the file that the second row names as its certificate file, so that row
        // fails on the content and not on a missing path.
        WriteVocabulary("clinic-a");
        std::string thrown;
        test::RecordingConsole console;
        try {
            // Built only for the exception. If construction succeeds, thrown stays empty and the
            // prefix check below fails.
            KovaDll engine = test::RecordedEngine(console);
        } catch (const ConfigValueError& e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown.rfind(expected, 0), 0u) << thrown;
    }
}

// Both configurations fail the version check, one for having no version and one for having the
// wrong one. The message must reach standard error and also the log file of the day, with a time
// stamp in the file.
TEST(ConfigLoader, VersionErrorsGoToStandardErrorAndTheDailyLog) {
    const std::pair<const char*, const char*> rows[] = {
        {"{\"user\": \"u\"}", "** KOVA: ERROR - user_cfg NO VERSION INFO **"},
        {"{\"version\": \"2.0\"}", "** KOVA: ERROR - user_cfg VERSION -> 3.0 **"},
    };
    for (const auto& [config, expected] : rows) {
        SCOPED_TRACE(config);
        ScratchDir dir;
        WriteFile("cfg/kova_config.json", config);
        // The expected stamp is 22:47:09, nine hours after the UTC time, so the log uses a clock
        // nine hours ahead. The date is the same in both zones at this instant, so the file name
        // does not show the difference.
        const int64_t fixedTime = 1709560029;  // 2024-03-04 13:47:09 UTC
        test::RecordingConsole console;
        // The engine gets a clock that returns the same instant at each call, which makes the
        // stamp and the name of the log file predictable. The engine is not configured here, yet
        // it must have written its log.
        KovaDll engine = test::RecordedEngine(console, [=] { return fixedTime; });
        const std::string err = console.StandardError();
        // The line end is part of the search, so extra text after the message on the same line
        // would fail.
        EXPECT_NE(err.find(std::string(expected) + "\n"), std::string::npos) << err;
        // Compares the whole file, so this message must be the only thing logged, and logged once.
        EXPECT_EQ(ReadFile("log/20240304.txt"), test::TextLines(std::string("(20240304-22:47:09) ") + expected + "\n"));
    }
}

// A configuration that cannot be used at all, whether missing, malformed or not an object, must
// end in a printed message and an unconfigured engine, not in an exception.
TEST(ConfigLoader, MissingOrUnparsableFileIsReportedAndConstructionStops) {
    // In the second row column 19 is the closing brace: the comma before it, in column 18,
    // promises another member. The third row shows that a comment after the document is a syntax
    // error too. The last row is valid JSON, but its top level is an array, which has no keys to
    // look up.
    const std::pair<const char*, const char*> rows[] = {
        {nullptr, "** Error: user config not exist cfg/kova_config.json\n"},
        {"{\"version\": \"3.0\",}", "exception: cfg/kova_config.json: [json.exception.parse_error.101] parse error at "
                                     "line 1, column 19"},
        {"{\"version\": \"3.0\"} // note", "exception: cfg/kova_config.json: [json.exception.parse_error.101]"},
        {"[1, 2]", "** Error: cfg/kova_config.json: the configuration is array, not an object\n"},
    };
    for (const auto& [text, expected] : rows) {
        SCOPED_TRACE(text ? text : "(no file)");
        ScratchDir dir;
        // A null text means that no file is written, which is the case of the missing
        // configuration.
        if (text) WriteFile("cfg/kova_config.json", text);
        test::RecordingConsole console;
        std::string thrown;
        // Starts as true, the opposite of the value expected below. If the constructor threw, the
        // assignment would be skipped and EXPECT_FALSE would report it.
        bool configured = true;
        try {
            KovaDll engine = test::RecordedEngine(console);
            configured = engine.IsConfigured();
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        // Joins both streams, because the rows do not state which of them carries the message.
        const std::string all = console.Out() + console.StandardError();
        if (expected) {
            EXPECT_FALSE(configured);
            EXPECT_NE(all.find(expected), std::string::npos) << all;
        } else {
            EXPECT_NE(thrown.find("cannot use operator[] with a string argument with array"), std::string::npos)
                << thrown;
        }
        EXPECT_FALSE(std::filesystem::exists("log/wav")) << "folders are made only by a configured engine";
    }
}

// The wait is checked before it is converted: fractions of a second count,
// and what is not a positive number of seconds whose milliseconds fit an
// int is refused with the key's name.
TEST(ConfigLoader, TheWaitTimeIsCheckedBeforeItIsConverted) {
    // Pairs the JSON text of the wait in seconds with the expected milliseconds, where -1 marks a
    // value that must be refused. 2147483 s gives 2147483000 ms, which fits below the largest
    // 32-bit int, 2147483647; one second more gives 2147484000, which does not. 2.9 must become
    // 2900, not 2000, so the multiplication has to come before the conversion to an integer. true
    // is a boolean and not taken as 1.
    const std::pair<const char*, int> rows[] = {{"2.9", 2900},          {"5", 5000},  {"2147483", 2147483000},
                                                {"0.001", 1},           {"true", -1}, {"0", -1},
                                                {"-1.5", -1},           {"2147484", -1}, {"1e300", -1}};
    for (const auto& [value, expectedMs] : rows) {
        SCOPED_TRACE(value);
        ScratchDir dir;
        Json config = ValidConfig();
        config["asr_wait_time_sec"] = Json::parse(value);
        WriteConfig(config);
        WriteVocabulary("clinic-a");
        test::RecordingConsole console;
        if (expectedMs < 0) {
            try {
                KovaDll engine = test::RecordedEngine(console);
                // Reached only when the constructor accepted a value it must refuse. Without this
                // line such a row would pass silently, as the checks are in the catch block.
                ADD_FAILURE() << "taken";
            } catch (const ConfigValueError& e) {
                EXPECT_EQ(std::string(e.what()).rfind("cfg/kova_config.json: \"asr_wait_time_sec\": ", 0), 0u)
                    << e.what();
            }
        } else {
            // Not wrapped in a try block: an exception for an accepted value escapes, and
            // GoogleTest reports it as a failure of the test.
            KovaDll engine = test::RecordedEngine(console);
            EXPECT_EQ(engine.WaitLimitMs(), expectedMs);
        }
    }
}

// The normal case: a valid configuration and vocabulary, with the printed lines and the values
// that the engine keeps from them.
TEST(ConfigLoader, SettingsAreReadWithTheirLinesInOrder) {
    ScratchDir dir;
    WriteConfig(ValidConfig());
    WriteVocabulary("clinic-a");
    test::RecordingConsole console;
    KovaDll engine = test::RecordedEngine(console);
    const std::string out = console.Out();
    // Compares the complete output, so an added, missing or reordered line fails, including a line
    // about an unknown key. The order also shows that the user is handled before the vocabulary
    // and the vocabulary before the threshold.
    EXPECT_EQ(out,
              "KOVA: Loading cfg/kova_config.json\n"
              "KOVA: Setting user: \"clinic-a\"\n"
              "KOVA: Loading cfg/vocab.json\n"
              "KOVA: set vad_energy_th 7.5 \n");
    EXPECT_EQ(engine.Settings().modelPath, KOVA_VAD_MODEL);
    EXPECT_FLOAT_EQ(engine.Settings().segmentation.energyThreshold, 7.5f);
    EXPECT_EQ(engine.Settings().segmentation.minSilenceMs, 400);
    EXPECT_EQ(engine.Settings().segmentation.minSpeechMs, 250);
    // Both accessors give C strings, so EXPECT_STREQ is used to compare the characters; EXPECT_EQ
    // would compare the pointers.
    EXPECT_STREQ(engine.getPatientId(), "P1");
    EXPECT_STREQ(engine.readPatientId(), "P1");
    EXPECT_EQ(engine.VocabularyDocument()["user"], "clinic-a");
}

#ifndef _WIN32
// A vocabulary that is there but cannot be read is said with the system's
// reason, not as one that does not exist. (Windows reports a path through a
// file as not found, and its access rules are not modes.)
TEST(ConfigLoader, AnUnreadableVocabularyIsSaidWithTheSystemsReason) {
    // One way for the vocabulary path to fail other than by not existing.
    struct Row {
        const char* name;
        const char* file;
        bool lockedOut;  // the file is there, its mode lets nobody read it
        // Holds its own string, because the text is put together at run time with strerror. A
        // const char* into that temporary would dangle once the row was initialised.
        std::string expected;
    };
    // In the first row the path goes through cfg/vocab.json, which is a regular file, so the
    // system answers ENOTDIR. In the second the file is found but opening it gives EACCES. Taking
    // the reason from strerror keeps the test independent of how the platform words it.
    const Row rows[] = {
        {"a file where a folder should be", "cfg/vocab.json/inner.json", false,
         "** Error: cannot read cfg/vocab.json/inner.json: " + std::string(std::strerror(ENOTDIR)) + "\n"},
        {"no permission", "cfg/vocab.json", true,
         "** Error: cannot read cfg/vocab.json: " + std::string(std::strerror(EACCES)) + "\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.lockedOut && geteuid() == 0) continue;  // root reads whatever the mode says
        ScratchDir dir;
        Json config = ValidConfig();
        config["asr_config_fn"] = row.file;
        WriteConfig(config);
        WriteVocabulary("clinic-a");
        // Has to come after the vocabulary is written, since mode 0 takes away write access as
        // well as read access.
        if (row.lockedOut) chmod("cfg/vocab.json", 0);
        test::RecordingConsole console;
        std::string thrown;
        try {
            KovaDll engine = test::RecordedEngine(console);
        } catch (const ConfigValueError& e) {
            thrown = e.what();
        }
        EXPECT_NE(console.Out().find(row.expected), std::string::npos) << console.Out();
        // The wording for a missing file must not appear, as it would send the user looking for a
        // file that is there.
        EXPECT_EQ(console.Out().find("not exist"), std::string::npos) << console.Out();
        // The exception names the key and the path and ends its fixed part with "cannot be read:
        // ". The reason that follows is left out of the comparison here; the console check above
        // covers it.
        EXPECT_EQ(thrown.rfind(std::string("cfg/kova_config.json: \"asr_config_fn\": the vocabulary ") + row.file +
                                   " cannot be read: ",
                               0),
                  0u)
            << thrown;
    }
}
#endif

// A vocabulary whose user differs only prints, and is used; one that cannot
// be loaded at all refuses the engine, naming the key and the file: every
// utterance would otherwise fail on a null vocabulary without naming it.
TEST(ConfigLoader, AVocabularyThatCannotBeLoadedRefusesTheEngine) {
    // A vocabulary and its two results: the text on the console, and the exception if the engine
    // is refused.
    struct Row {
        const char* name;
        // An empty string is not the same as nullopt: it writes a file of zero length, which
        // exists but fails to parse.
        std::optional<std::string> vocabulary;  // nullopt: no file
        const char* expected;                   // on the console
        const char* refusal;                    // the exception; empty: the engine is built
    };
    const Row rows[] = {
        {"other user", R"({"user": "clinic-b", "marker": 1})", "** Error: check user in cfg/vocab.json\n", ""},
        {"no user", R"({"marker": 1})", "** Error: check user in cfg/vocab.json\n", ""},
        {"missing file", std::nullopt, "** Error: asr config not exist cfg/vocab.json\n",
         "cfg/kova_config.json: \"asr_config_fn\": the vocabulary cfg/vocab.json does not exist"},
        {"syntax error", "{\"marker\": 1,\n}", "exception: cfg/vocab.json: [json.exception.parse_error.101] parse error "
                                              "at line 2, column 1",
         "cfg/kova_config.json: \"asr_config_fn\": the vocabulary cfg/vocab.json is not a JSON document"},
        {"empty file", "", "exception: cfg/vocab.json: [json.exception.parse_error.101] parse error at line 1",
         "the vocabulary cfg/vocab.json is not a JSON document"},
        {"not UTF-8", "{\"user\": \"clinic-\xff\"}", "exception: cfg/vocab.json: [json.exception.parse_error.101]",
         "the vocabulary cfg/vocab.json is not a JSON document"},
        {"an array", "[1, 2]", "** Error: cfg/vocab.json: the document is array, not an object\n",
         "cfg/kova_config.json: \"asr_config_fn\": the vocabulary cfg/vocab.json is a JSON array, not an object"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        WriteConfig(ValidConfig());
        if (row.vocabulary) WriteFile("cfg/vocab.json", *row.vocabulary);
        test::RecordingConsole console;
        std::string thrown;
        try {
            KovaDll engine = test::RecordedEngine(console);
            EXPECT_TRUE(engine.IsConfigured());
            // The marker is in the accepted rows' files, so finding it proves that the engine kept
            // this very document and did not replace it with an empty one after the user message.
            EXPECT_TRUE(engine.VocabularyDocument().contains("marker"));
        } catch (const ConfigValueError& e) {
            thrown = e.what();
        }
        const std::string all = console.Out() + console.StandardError();
        EXPECT_NE(all.find(row.expected), std::string::npos) << all;
        // Tests the first character: an empty refusal starts with the terminating zero and means
        // that no exception is allowed.
        if (*row.refusal) {
            EXPECT_NE(thrown.find(row.refusal), std::string::npos) << thrown;
        } else {
            EXPECT_EQ(thrown, "");
        }
    }
}

// A key that no reader looks up gets one line naming the nearest key the
// engine reads; the engine is built all the same (the rewrite keeps the
// key). The key is written as a JSON string: one line whatever it holds.
TEST(ConfigLoader, EachUnknownKeyIsSaidWithTheNearestKnownOne) {
    ScratchDir dir;
    Json config = ValidConfig();
    config["vad_energy_thh"] = 7.5;
    config["asr_sever_ip"] = "10.0.0.1";
    config["patient-id"] = "P2";
    // This key contains a real line end followed by text shaped like a stamped log line. Printed
    // unescaped, it would look like a separate message.
    config["note\n(20261218-09:00:00) KOVA: forged"] = "x";
    WriteConfig(config);
    WriteVocabulary("clinic-a");
    test::RecordingConsole console;
    KovaDll engine = test::RecordedEngine(console);
    EXPECT_TRUE(engine.IsConfigured());
    const std::string out = console.Out();
    // The last entry stops before the suggested key, so the test does not depend on which known
    // name is nearest to that long text. In its expected form the line end appears as a backslash
    // and an n.
    const char* expected[] = {
        "** Error: cfg/kova_config.json: unknown key \"vad_energy_thh\" (the nearest known key is \"vad_energy_th\"); "
        "nothing reads it\n",
        "** Error: cfg/kova_config.json: unknown key \"asr_sever_ip\" (the nearest known key is \"asr_server_ip\"); "
        "nothing reads it\n",
        "** Error: cfg/kova_config.json: unknown key \"patient-id\" (the nearest known key is \"patient_id\"); "
        "nothing reads it\n",
        "** Error: cfg/kova_config.json: unknown key \"note\\n(20261218-09:00:00) KOVA: forged\" (the nearest known "
        "key is ",
    };
    for (const char* line : expected) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // Searches for a real line end before the stamp, which would mean that the key had been
    // printed without escaping.
    EXPECT_EQ(out.find("\n(20261218"), std::string::npos) << out;
    // The closing quote matters: without it the search would also match the message about
    // "vad_energy_thh", which is expected.
    EXPECT_EQ(out.find("unknown key \"vad_energy_th\""), std::string::npos) << out;
}

// Every key the shipped configuration holds is one the engine reads: a
// reader that looks a key up without noting it would make the key unknown.
TEST(ConfigLoader, TheShippedConfigurationHasNoUnknownKey) {
    ScratchDir dir;
    Json config = Json::parse(ReadFile(std::string(KOVA_SOURCE_DIR) + "/cfg/kova_config.json"));
    // The model, the vocabulary and the user are replaced so that construction can finish in the
    // scratch directory. The remaining members stay as shipped, and it is their names that are
    // being checked.
    config["vad_mdl_fn"] = KOVA_VAD_MODEL;
    config["asr_config_fn"] = "cfg/vocab.json";
    config["user"] = "clinic-a";
    WriteConfig(config);
    WriteVocabulary("clinic-a");
    test::RecordingConsole console;
    KovaDll engine = test::RecordedEngine(console);
    // Checked as well because an engine that stopped early might not have reached the check for
    // unknown keys, and the search below would then prove nothing.
    EXPECT_TRUE(engine.IsConfigured());
    EXPECT_EQ(console.All().find("unknown key"), std::string::npos) << console.All();
}

}  // namespace
}  // namespace kova
