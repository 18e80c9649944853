// The configuration file survives a process killed in the middle of a
// language change: it always parses and holds the old or the new language.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <random>

#include "engine/config_writer.h"
#include "engine/documents.h"
#include "support/config_fixture.h"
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

}  // namespace
}  // namespace kova
