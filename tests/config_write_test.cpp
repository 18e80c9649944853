// The configuration file survives processes killed in the middle of a
// language change, two at a time: it always parses and holds one of the
// languages, and what a killed writer leaves is readable by no one else.
// A link planted where a temporary file could go is never followed, and a
// configuration this account could not give its owner back is not replaced.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>

#include "engine/config_writer.h"
#include "engine/documents.h"
#include "support/config_fixture.h"
#include "support/recording_console.h"
#include "support/sanitized.h"

namespace kova {
namespace {

// Each round reads the 200 kB document back; under a sanitizer that parse is
// ten times slower, and what the sanitizers look for (the write's memory
// use) shows in the first rounds, so they run a quarter of the rounds the
// plain build runs.
constexpr int kRounds = KOVA_SANITIZED ? 50 : 200;

TEST(ConfigWrite, KilledAtRandomMomentsTheFileAlwaysParses) {
    test::ScratchDir dir;
    Json config = test::ValidConfig();
    config["padding"] = std::string(200000, 'x');  // a write takes a while
    test::WriteConfig(config);
    std::mt19937 random(12345);
    int changes = 0;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t child = fork();
        if (child == 0) {
            std::ifstream in(kConfigPath);
            Json read = Json::parse(in);
            std::cout.setstate(std::ios::failbit);  // no "set lang" lines
            for (int i = 0;; ++i) SetConfigLanguage(Messages(), kConfigPath, read, i % 2 ? "ko" : "en", true);
        }
        usleep(std::uniform_int_distribution<int>(0, 20000)(random));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);

        const std::string text = test::ReadFile(kConfigPath);
        Json after;
        ASSERT_NO_THROW(after = Json::parse(text)) << "round " << round << ": the file does not parse";
        ASSERT_TRUE(after["lang"] == "en" || after["lang"] == "ko") << after["lang"];
        ASSERT_EQ(after["padding"], config["padding"]);
        ++changes;
    }
    EXPECT_EQ(changes, kRounds);
}

// What is left in cfg/ besides the configuration and the lock: killed
// writers' temporary files, each of which must be readable by its owner
// only. Removed, so every round starts clean.
int LeftOversReadableByOthers(int& leftOvers) {
    int readable = 0;
    for (const auto& entry : std::filesystem::directory_iterator("cfg")) {
        const std::string name = entry.path().filename().string();
        if (name == "kova_config.json" || name == "kova_config.json.lock") continue;
        ++leftOvers;
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) == 0 && (st.st_mode & 077) != 0) ++readable;
        std::filesystem::remove(entry.path());
    }
    return readable;
}

TEST(ConfigWrite, TwoProcessesKilledAtRandomMomentsLeaveTheFileWholeAndNothingReadable) {
    test::ScratchDir dir;
    const mode_t previous = umask(022);
    Json config = test::ValidConfig();
    config["padding"] = std::string(200000, 'x');
    test::WriteConfig(config);
    chmod(kConfigPath, 0600);  // it holds the patient id
    std::mt19937 random(54321);
    int brokenFiles = 0, brokenReads = 0, reads = 0, leftOvers = 0, readable = 0;
    const std::set<std::string> languages{"en", "ko", "fr", "ja"};
    for (int round = 0; round < kRounds / 2; ++round) {
        pid_t children[2];
        for (int c = 0; c < 2; ++c) {
            children[c] = fork();
            if (children[c] == 0) {
                std::ifstream in(kConfigPath);
                Json read = Json::parse(in);
                std::cout.setstate(std::ios::failbit);
                const char* one = c == 0 ? "ko" : "fr";
                const char* other = c == 0 ? "en" : "ja";
                for (int i = 0;; ++i) SetConfigLanguage(Messages(), kConfigPath, read, i % 2 ? one : other, true);
            }
        }
        // A reader meanwhile, as the next engine's start would be.
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::microseconds(std::uniform_int_distribution<int>(5000, 50000)(random));
        while (std::chrono::steady_clock::now() < until) {
            ++reads;
            try {
                if (Json::parse(test::ReadFile(kConfigPath)).is_discarded()) ++brokenReads;
            } catch (const std::exception&) {
                ++brokenReads;
            }
        }
        for (pid_t child : children) kill(child, SIGKILL);
        for (pid_t child : children) waitpid(child, nullptr, 0);
        try {
            const Json after = Json::parse(test::ReadFile(kConfigPath));
            if (!languages.count(after["lang"].get<std::string>()) || after["padding"] != config["padding"]) {
                ++brokenFiles;
            }
        } catch (const std::exception&) {
            ++brokenFiles;
            test::WriteConfig(config);
        }
        readable += LeftOversReadableByOthers(leftOvers);
    }
    umask(previous);
    EXPECT_EQ(brokenFiles, 0) << "of " << kRounds / 2 << " rounds";
    EXPECT_EQ(brokenReads, 0) << "of " << reads << " reads";
    EXPECT_EQ(readable, 0) << "of " << leftOvers << " temporary files left by killed writers";
}

// A link planted at a name the writer could use (the old fixed
// "kova_config.json.tmp" here) is never followed: its target is untouched.
TEST(ConfigWrite, APlantedLinkIsNeverFollowed) {
    test::ScratchDir dir;
    Json config = test::ValidConfig();
    test::WriteConfig(config);
    test::WriteFile("elsewhere.txt", "not yours");
    std::filesystem::create_symlink("../elsewhere.txt", "cfg/kova_config.json.tmp");
    std::cout.setstate(std::ios::failbit);
    EXPECT_TRUE(SetConfigLanguage(Messages(), kConfigPath, config, "ko", true));
    std::cout.clear();
    EXPECT_EQ(test::ReadFile("elsewhere.txt"), "not yours");
    EXPECT_EQ(Json::parse(test::ReadFile(kConfigPath))["lang"], "ko");
    EXPECT_TRUE(std::filesystem::is_symlink("cfg/kova_config.json.tmp")) << "the planted link is left alone";

    // A link planted as the lock: the rewrite is refused, nothing is made
    // at the link's target.
    std::filesystem::remove("cfg/kova_config.json.lock");
    std::filesystem::create_symlink("../stolen.txt", "cfg/kova_config.json.lock");
    test::RecordingConsole console;
    EXPECT_FALSE(SetConfigLanguage(Messages(SystemSeconds, "log", console), kConfigPath, config, "en", true));
    EXPECT_FALSE(std::filesystem::exists("stolen.txt"));
    EXPECT_EQ(Json::parse(test::ReadFile(kConfigPath))["lang"], "ko");
    EXPECT_NE(console.Out().find("KOVA: ** could not rewrite cfg/kova_config.json: cannot open the lock"),
              std::string::npos)
        << console.Out();
}

// A root-owned configuration in a folder another account may write: that
// account's rewrite is refused with a line, never a replacement it owns.
TEST(ConfigWrite, AConfigurationWhoseOwnerCannotBeKeptIsNotReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
    test::ScratchDir dir;
    Json config = test::ValidConfig();
    test::WriteConfig(config);
    chmod("cfg", 0777);
    chmod(kConfigPath, 0644);
    const std::string before = test::ReadFile(kConfigPath);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        test::RecordingConsole console;
        Json read = config;
        const bool written = SetConfigLanguage(Messages(SystemSeconds, "log", console), kConfigPath, read, "ko", true);
        const std::string out = console.Out();
        (void)!write(pipeFds[1], out.data(), out.size());
        _exit(written ? 1 : 0);
    }
    close(pipeFds[1]);
    std::string said;
    char chunk[512];
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the rewrite was not refused: " << said;
    struct stat st {};
    ASSERT_EQ(stat(kConfigPath, &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "replaced by a file of another account";
    EXPECT_EQ(test::ReadFile(kConfigPath), before);
    EXPECT_NE(said.find("KOVA: ** could not rewrite cfg/kova_config.json: "), std::string::npos) << said;
}

}  // namespace
}  // namespace kova
