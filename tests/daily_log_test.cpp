#include "common/daily_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#ifdef __unix__
#include "support/file_size_limit.h"
#endif
#include "support/recording_console.h"
#include "support/scratch_dir.h"

namespace kova {
namespace {

using test::ReadFile;
using test::ScratchDir;

#ifdef _WIN32
constexpr int kFolderAsFileError = EACCES;
#else
constexpr int kFolderAsFileError = EISDIR;
#endif

DailyLog AtTime(int64_t seconds) {
    return DailyLog([=] { return seconds; });
}

TEST(DailyLog, DayAndTimeAreThoseOfUtcPlus9) {
    const struct {
        const char* utc;
        int64_t seconds;
        const char* file;
        const char* line;
    } rows[] = {
        {"2024-03-04 14:59:59", 1709564399, "log/20240304.txt", "(20240304-23:59:59) m\n"},
        {"2024-03-04 15:00:00", 1709564400, "log/20240305.txt", "(20240305-00:00:00) m\n"},
        {"2023-12-31 15:00:00 (new year)", 1704034800, "log/20240101.txt", "(20240101-00:00:00) m\n"},
        {"2024-02-28 15:00:00 (leap day)", 1709132400, "log/20240229.txt", "(20240229-00:00:00) m\n"},
        {"1970-01-01 00:00:00", 0, "log/19700101.txt", "(19700101-09:00:00) m\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.utc);
        ScratchDir dir;
        EXPECT_EQ(AtTime(row.seconds).WriteLine("m"), 0);
        EXPECT_EQ(ReadFile(row.file), test::TextLines(row.line));
    }
}

TEST(DailyLog, LinesAreAppendedAndMessagesAreNeverFormats) {
    ScratchDir dir;
    const DailyLog log = AtTime(1709560029);
    log.WriteLine("50%s %d done");
    log.WriteLine("");
    EXPECT_EQ(ReadFile("log/20240304.txt"), test::TextLines("(20240304-22:47:09) 50%s %d done\n"
                                                            "(20240304-22:47:09) \n"));
}

// A message is one line whatever it holds: a line end would start a line
// of its own with any date a server or a patient id chose, a carriage
// return would redraw the line's start on a console, an escape would drive
// the terminal. Each is written visibly escaped; other text is unchanged.
TEST(DailyLog, ControlCharactersAreWrittenEscapedSoEveryLineBeginsWithItsDate) {
    const std::pair<const char*, const char*> rows[] = {
        {"two\nlines\n ", "two\\nlines\\n "},
        {"P1\n(20261218-09:00:00) KOVA: <pateint id> P-9999", "P1\\n(20261218-09:00:00) KOVA: <pateint id> P-9999"},
        {"over\rwritten", "over\\rwritten"},
        {"tab\there", "tab\\there"},
        {"\x1b[2J\x1b]0;title\x07" "bell\x7f", "\\x1b[2J\\x1b]0;title\\x07bell\\x7f"},
        {"C1 \xc2\x9b" "2J and \xc2\x85", "C1 \\u009b2J and \\u0085"},
        {"\xed\x99\x98\xec\x9e\x90 caf\xc3\xa9 C:\\log", "\xed\x99\x98\xec\x9e\x90 caf\xc3\xa9 C:\\log"},
    };
    for (const auto& [message, written] : rows) {
        SCOPED_TRACE(message);
        ScratchDir dir;
        AtTime(1709560029).WriteLine(message);
        EXPECT_EQ(ReadFile("log/20240304.txt"), test::TextLines(std::string("(20240304-22:47:09) ") + written + "\n"));
    }
}

TEST(DailyLog, MakesTheFolderWhenMissing) {
    ScratchDir dir;
    ASSERT_FALSE(std::filesystem::exists("log"));
    AtTime(1709560029).WriteLine("first");
    EXPECT_EQ(ReadFile("log/20240304.txt"), test::TextLines("(20240304-22:47:09) first\n"));
}

TEST(DailyLog, AFileThatCannotBeWrittenIsSkippedAndSaidOnce) {
    ScratchDir dir;
    std::filesystem::create_directories("log/20240304.txt");  // a folder in the way
    const DailyLog log = AtTime(1709560029);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(log.WriteLine("lost"), 0);
    EXPECT_EQ(log.WriteLine("lost again"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // (Windows refuses to open a folder as a file with "Permission denied")
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("KOVA: ** cannot write the daily log log/20240304.txt: ") + std::strerror(kFolderAsFileError) +
                  "; log lines are lost until it can be\n");
    EXPECT_TRUE(std::filesystem::is_directory("log/20240304.txt"));

    std::filesystem::remove("log/20240304.txt");
    log.WriteLine("back");
    EXPECT_EQ(ReadFile("log/20240304.txt"), test::TextLines("(20240304-22:47:09) back\n"));
}

#ifdef __unix__
// A disk that fills up in the middle of a line: said once (not at every
// line), and once there is room again the next line starts on a line of
// its own after the half-written one.
TEST(DailyLog, AFullDiskIsSaidOnceAndTheNextLineStartsOnItsOwn) {
    ScratchDir dir;
    // Recorded, not the process's standard error: its capture file would be
    // held to the limit too.
    test::RecordingConsole console;
    const DailyLog log([] { return int64_t{1709560029}; }, "log", console);
    log.WriteLine("first");
    const std::string first = ReadFile("log/20240304.txt");
    {
        test::FileSizeLimit full(first.size() + 10);
        log.WriteLine("a line longer than the ten bytes the disk has left");
        log.WriteLine("another");
    }
    EXPECT_EQ(console.Err(), "KOVA: ** cannot write the daily log log/20240304.txt: File too large; log lines are lost until "
                   "it can be\n");
    log.WriteLine("after");
    EXPECT_EQ(ReadFile("log/20240304.txt"),
              first + "(20240304-\n(20240304-22:47:09) after\n");
}
#endif

}  // namespace
}  // namespace kova
