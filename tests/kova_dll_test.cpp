// The engine's host-facing behaviour that needs no audio: language, patient
// id, published buffers and the folders made at construction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "support/file_size_limit.h"
#endif

#include "audio/utterance_writer.h"
#include "common/daily_log.h"
#include "common/utterance_buffer.h"

#include "common/json.h"
#include "engine/kova_dll.h"
#include "platform/thread.h"
#include "support/config_fixture.h"
#include "support/recorded_engine.h"
#include "support/scripted_server.h"

namespace kova {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::ValidConfig;
using test::WriteConfig;
using test::WriteFile;
using test::WriteVocabulary;

// An engine built from the scratch folder's configuration, on the device
// the environment names, whose lines go to console.
std::unique_ptr<KovaDll> NewEngine(test::RecordingConsole& console,
                                   KovaDll::BuildErrors errors = KovaDll::BuildErrors::Throw) {
    return std::make_unique<KovaDll>(platform::OpenConfiguredDevice(console), SystemSeconds, errors,
                                     SteadyMilliseconds, console);
}

// Builds a configured engine in the scratch folder; what construction said
// is cleared from console.
std::unique_ptr<KovaDll> MakeEngine(const Json& config, test::RecordingConsole& console) {
    WriteConfig(config);
    WriteVocabulary("clinic-a");
    auto engine = NewEngine(console);
    console.Clear();
    return engine;
}

TEST(KovaDll, BuffersStartEmpty) {
    ScratchDir dir;
    test::RecordingConsole console;
    auto engine = MakeEngine(ValidConfig(), console);
    EXPECT_STREQ(engine->getHyp(), "");
    EXPECT_STREQ(engine->getCmd(), "");
    EXPECT_STREQ(engine->getLang(), "") << "the configured lang is not copied until setLang";
}

TEST(KovaDll, SetLangRewritesTheConfigurationInOrderWithFourSpaceIndent) {
    ScratchDir dir;
    test::RecordingConsole console;
    Json config = ValidConfig();
    config.erase("asr_config_fn");
    config["custom_key"] = {{"kept", true}};
    auto engine = MakeEngine(config, console);

    console.Clear();
    EXPECT_EQ(engine->setLang("ko"), 2);
    EXPECT_EQ(console.Out(), "KOVA: set lang -> \"ko\"\n");
    EXPECT_STREQ(engine->getLang(), "ko");

    // Every key the engine looked up is now present; the absent vocabulary
    // comes back as null after the keys the file held.
    Json expected = config;
    expected["lang"] = "ko";
    expected["asr_config_fn"] = nullptr;
    EXPECT_EQ(ReadFile("cfg/kova_config.json"), test::TextLines(expected.dump(4) + "\n"));
    EXPECT_NE(ReadFile("cfg/kova_config.json").find(test::TextLines("\n    \"version\": \"3.0\",\n")), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("cfg/kova_config.json.tmp"));
}

TEST(KovaDll, SetLangWithTheCurrentLanguageLeavesTheFileAlone) {
    ScratchDir dir;
    test::RecordingConsole console;
    auto engine = MakeEngine(ValidConfig(), console);
    const std::string before = ReadFile("cfg/kova_config.json");
    console.Clear();
    EXPECT_EQ(engine->setLang("en"), 2);
    EXPECT_EQ(console.Out(), "");
    EXPECT_EQ(ReadFile("cfg/kova_config.json"), before);
    EXPECT_STREQ(engine->getLang(), "en");
}

// A language the vocabulary has no section for is accepted, with the line
// the configuration's own language would give.
TEST(KovaDll, SetLangToALanguageWithoutASectionSaysSoAndIsAccepted) {
    ScratchDir dir;
    test::RecordingConsole console;
    auto engine = MakeEngine(ValidConfig(), console);
    console.Clear();
    EXPECT_EQ(engine->setLang("fr"), 2);
    EXPECT_EQ(console.Out(),
              "KOVA: set lang -> \"fr\"\n"
              "** Error: cfg/vocab.json: no language section \"fr\" for the configured \"lang\"; every parse will fail\n");
    EXPECT_STREQ(engine->getLang(), "fr");
    console.Clear();
    EXPECT_EQ(engine->setLang("en"), 2);
    EXPECT_EQ(console.Out(), "KOVA: set lang -> \"en\"\n") << "en has its section";
}

TEST(KovaDll, SetLangRefusesWhatDoesNotFitAndChangesNothing) {
    const struct {
        const char* name;
        const char* lang;
    } rows[] = {
        {"null", nullptr},
        {"20 bytes", "abcdefghijklmnopqrst"},
        {"invalid UTF-8", "k\xff"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        test::RecordingConsole console;
        auto engine = MakeEngine(ValidConfig(), console);
        ASSERT_EQ(engine->setLang("ko"), 2);
        const std::string before = ReadFile("cfg/kova_config.json");
        console.Clear();
        EXPECT_EQ(engine->setLang(row.lang), -1);
        EXPECT_NE(console.Out().find("KOVA: ** setLang"), std::string::npos);
        EXPECT_STREQ(engine->getLang(), "ko");
        EXPECT_EQ(engine->ConfigDocument()["lang"], "ko");
        EXPECT_EQ(ReadFile("cfg/kova_config.json"), before);
    }
    ScratchDir dir;
    test::RecordingConsole console;
    auto engine = MakeEngine(ValidConfig(), console);
    EXPECT_EQ(engine->setLang("abcdefghijklmnopqrs"), 19) << "19 bytes and the NUL fit";
}

TEST(KovaDll, SetLangNeverOverwritesAConfigurationItCouldNotRead) {
    ScratchDir dir;
    test::RecordingConsole console;
    const std::string broken = "{\"version\": \"3.0\", oops}";
    WriteFile("cfg/kova_config.json", broken);
    auto engine = NewEngine(console);
    EXPECT_EQ(engine->setLang("ko"), 2);
    const std::string out = console.Out();
    EXPECT_NE(out.find("was not loaded"), std::string::npos) << out;
    EXPECT_EQ(ReadFile("cfg/kova_config.json"), broken);
    EXPECT_STREQ(engine->getLang(), "ko");
}

// Two engines in one process (the header allows several) changing the
// language side by side while a reader reads the file: every read parses,
// the file ends with one of the languages, and no temporary file is left.
TEST(KovaDll, TwoEnginesRewritingSideBySideNeverBreakTheFile) {
    ScratchDir dir;
    test::RecordingConsole first, second;
    Json config = ValidConfig();
    config["padding"] = std::string(100000, 'x');  // a write takes a while
    WriteConfig(config);
    WriteVocabulary("clinic-a");
    auto a = NewEngine(first);
    auto b = NewEngine(second);
    constexpr int kChanges = 60;
    std::atomic<int> running{2};
    std::atomic<int> refused{0};
    auto change = [&](KovaDll& engine, const char* one, const char* other) {
        for (int i = 0; i < kChanges; ++i) {
            if (engine.setLang(i % 2 ? one : other) < 0) ++refused;
        }
        --running;
    };
    std::thread ta(change, std::ref(*a), "ko", "en");
    std::thread tb(change, std::ref(*b), "fr", "ja");
    // A read that cannot open the file (Windows refuses an open while the
    // file is being renamed over) is tried again; every file opened must
    // parse. The reader pauses between reads as a program does: on Windows
    // a file held open without end cannot be renamed over.
    int reads = 0, broken = 0;
    while (running > 0) {
        platform::SleepMs(2);
        std::ifstream in("cfg/kova_config.json", std::ios::binary);
        if (!in) continue;
        ++reads;
        try {
            if (Json::parse(in).is_discarded()) ++broken;
        } catch (const std::exception&) {
            ++broken;
        }
    }
    ta.join();
    tb.join();
    EXPECT_EQ(broken, 0) << "of " << reads << " reads";
    EXPECT_EQ(refused, 0) << first.Out() << second.Out();
    for (const test::RecordingConsole* said : {&first, &second}) {
        EXPECT_EQ(said->Out().find("could not rewrite"), std::string::npos) << said->Out();
    }
    const Json after = Json::parse(ReadFile("cfg/kova_config.json"));
    EXPECT_TRUE(std::set<std::string>({"en", "ko", "fr", "ja"}).count(after["lang"].get<std::string>()));
    EXPECT_EQ(after["padding"], config["padding"]);
    for (const auto& entry : std::filesystem::directory_iterator("cfg")) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "kova_config.json" || name == "vocab.json" || name == "kova_config.json.lock") << name;
    }
}

TEST(KovaDll, PatientIdComesFromTheConfigurationUntilReplaced) {
    ScratchDir dir;
    test::RecordingConsole console;
    auto engine = MakeEngine(ValidConfig(), console);
    EXPECT_STREQ(engine->getPatientId(), "P1");
    engine->setPatientId("홍길동-7");
    EXPECT_STREQ(engine->getPatientId(), "홍길동-7");
    EXPECT_STREQ(engine->readPatientId(), "홍길동-7");
}

TEST(KovaDll, ConstructionMakesTheLogFolders) {
    ScratchDir dir;
    test::RecordingConsole console;
    WriteConfig(ValidConfig());
    WriteVocabulary("clinic-a");
    auto engine = NewEngine(console);
    const std::string err = console.Err();
    EXPECT_TRUE(std::filesystem::is_directory("log"));
    EXPECT_TRUE(std::filesystem::is_directory("log/wav"));
    EXPECT_NE(err.find(std::string("KOVA: Creating directory - log \nKOVA: Creating directory - ") + kWavFolder + " \n"),
              std::string::npos)
        << err;
}

TEST(KovaDll, AnEngineThatIsNotConfiguredRefusesToStart) {
    ScratchDir dir;
    test::RecordingConsole console;
    auto engine = NewEngine(console);
    EXPECT_EQ(engine->start(), 0);
    const std::string out = console.Out();
    EXPECT_NE(out.find("Not configured"), std::string::npos) << out;
    EXPECT_NE(engine->stop(), 0);
}

#ifndef _WIN32
mode_t Mode(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) ADD_FAILURE() << "no " << path;
    return st.st_mode & 07777;
}

// Patient data is for the engine's account only, whatever the umask: new
// folders 0700, new daily logs and WAV files 0600, while files that exist
// keep the mode their owner gave them. (The tests run as root, which reads
// through any mode, so the modes themselves are checked.)
TEST(KovaDll, WhatTheEngineCreatesIsOwnerOnly) {
    ScratchDir dir;
    test::RecordingConsole console;
    const mode_t previous = umask(022);
    auto engine = MakeEngine(ValidConfig(), console);
    EXPECT_EQ(Mode("log"), 0700u);
    EXPECT_EQ(Mode(kWavFolder), 0700u);

    DailyLog log;
    log.WriteLine("KOVA: <pateint id> P1 <text> open the chart");
    EXPECT_EQ(Mode(log.CurrentFileName()), 0600u);
    UtteranceBuffer utterance{kRingBytes};
    const std::vector<uint8_t> pcm(16000);
    Messages messages;
    UtteranceWriter writer(utterance, messages);
    writer.SaveUtterance(pcm.data(), static_cast<uint32_t>(pcm.size()));
    EXPECT_EQ(Mode(writer.WavFileName()), 0600u);

    chmod(log.CurrentFileName().c_str(), 0644);
    log.WriteLine("a second line");
    EXPECT_EQ(Mode(log.CurrentFileName()), 0644u) << "an existing file keeps its mode";
    umask(previous);
}

// A rewrite that fails (the disk full) is a failed setLang: -1 and a line,
// and nothing changes: the file, the language the engine uses, getLang.
TEST(KovaDll, AFailedRewriteIsAFailedSetLangAndChangesNothing) {
    ScratchDir dir;
    test::RecordingConsole console;
    Json config = ValidConfig();
    config["padding"] = std::string(100000, 'x');
    auto engine = MakeEngine(config, console);
    ASSERT_EQ(engine->setLang("en"), 2);
    const std::string before = ReadFile("cfg/kova_config.json");
    console.Clear();
    {
        test::FileSizeLimit full(4096);
        EXPECT_EQ(engine->setLang("ko"), -1);
    }
    const std::string out = console.Out();
    EXPECT_NE(out.find("KOVA: ** could not rewrite cfg/kova_config.json: "), std::string::npos) << out;
    EXPECT_STREQ(engine->getLang(), "en");
    EXPECT_EQ(engine->ConfigDocument()["lang"], "en");
    EXPECT_EQ(ReadFile("cfg/kova_config.json"), before);
    for (const auto& entry : std::filesystem::directory_iterator("cfg")) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(engine->setLang("ko"), 2) << "with room again";
}

// A language change waiting for another writer (or a slow disk) holds no
// lock the getters take.
TEST(KovaDll, GettersDoNotWaitForARewrite) {
    ScratchDir dir;
    test::RecordingConsole console;
    auto engine = MakeEngine(ValidConfig(), console);
    const int held = open("cfg/kova_config.json.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::atomic<int> result{0};
    std::thread change([&] { result = engine->setLang("ko"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_STREQ(engine->getPatientId(), "P1");
    engine->setPatientId("P2");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(250));
    EXPECT_EQ(result, 0) << "the change waits for the other writer";
    flock(held, LOCK_UN);
    close(held);
    change.join();
    EXPECT_EQ(result, 2);
    EXPECT_EQ(Json::parse(ReadFile("cfg/kova_config.json"))["lang"], "ko");
}

// A language change rewrites the configuration with the mode its
// administrator gave it, and at the target of a link, which stays a link.
TEST(KovaDll, SetLangKeepsTheConfigurationsModeAndLink) {
    ScratchDir dir;
    test::RecordingConsole console;
    const mode_t previous = umask(022);
    auto engine = MakeEngine(ValidConfig(), console);
    chmod("cfg/kova_config.json", 0640);
    console.Clear();
    ASSERT_EQ(engine->setLang("ko"), 2);
    EXPECT_EQ(Mode("cfg/kova_config.json"), 0640u);

    std::filesystem::create_directories("managed");
    std::filesystem::rename("cfg/kova_config.json", "managed/kova_config.json");
    std::filesystem::create_symlink("../managed/kova_config.json", "cfg/kova_config.json");
    auto linked = NewEngine(console);
    ASSERT_EQ(linked->setLang("en"), 2);
    EXPECT_TRUE(std::filesystem::is_symlink("cfg/kova_config.json"));
    EXPECT_EQ(Json::parse(ReadFile("managed/kova_config.json"))["lang"], "en");
    EXPECT_EQ(Mode("managed/kova_config.json"), 0640u);
    EXPECT_FALSE(std::filesystem::exists("managed/kova_config.json.tmp"));
    umask(previous);
}
#endif

// What a Windows host gets instead of an exception: the line naming the
// problem, and an engine that refuses to start and can still be deleted.
TEST(KovaDll, BuildErrorsReportedLeaveAnEngineThatRefusesToStart) {
    const struct {
        const char* name;
        const char* key;
        Json value;
        const char* expectedLine;
    } rows[] = {
        {"energy threshold as text", "vad_energy_th", "3.0",
         "KOVA: ** cannot build the engine: cfg/kova_config.json: \"vad_energy_th\": "
         "[json.exception.type_error.302] type must be number, but is string"},
        {"model missing", "vad_mdl_fn", "no-such-model.onnx", "KOVA: ** cannot build the engine: cfg/kova_config.json: \"vad_mdl_fn\" no-such-model.onnx: Load model"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        test::RecordingConsole console;
        Json config = ValidConfig();
        config[row.key] = row.value;
        WriteConfig(config);
        WriteVocabulary("clinic-a");
        console.Clear();
        auto engine = NewEngine(console, KovaDll::BuildErrors::Report);
        EXPECT_EQ(engine->start(), 0);
        const std::string out = console.Out();
        EXPECT_FALSE(engine->IsConfigured());
        EXPECT_NE(out.find(row.expectedLine), std::string::npos) << out;
        EXPECT_NE(out.find("Not configured"), std::string::npos) << out;
        EXPECT_NE(engine->stop(), 0);
    }
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

TEST(KovaDll, CheckServerProbesWithTenBytesAndPublishesNothing) {
    ScratchDir dir;
    test::RecordingConsole console;
    test::ScriptedServer server;
    Json config = ValidConfig();
    config["asr_server_port"] = std::to_string(server.Port());
    auto engine = MakeEngine(config, console);
    server.Answer(test::ScriptedServer::HttpReply(200, R"({"text":"probe"})"));

    console.Clear();
    EXPECT_EQ(engine->checkServer(), 0);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].find(R"({"pcmorfile":"AAAAAAAAAAAAAA==","type":"pcm")"), std::string::npos);
    EXPECT_STREQ(engine->getHyp(), "");
    EXPECT_STREQ(engine->getCmd(), "");

    config["asr_server_port"] = "1";  // nothing listens there
    auto refused = MakeEngine(config, console);
    EXPECT_EQ(refused->checkServer(), 1);
    EXPECT_NE(console.Log().find("exception: "), std::string::npos);
}

}  // namespace
}  // namespace kova
