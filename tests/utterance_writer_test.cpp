// Saving utterances: WAV bytes, the utterance buffer, the 30-name cycle and
// a folder that is gone.
#include "audio/utterance_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include <vector>

#include "common/audio_format.h"
#include "common/wav_file.h"
#include "common/utterance_buffer.h"
#ifdef __unix__
#include "support/file_size_limit.h"
#endif
#include "support/positions.h"
#include "support/recording_console.h"
#include "support/scratch_dir.h"

namespace kova {
namespace {

using test::Positions;

// An utterance whose buffers carry the given numbers, so the order of the
// saved buffers can be read back.
std::vector<uint8_t> Marked(const std::vector<int>& numbers) {
    // The bytes start as zero, but the loops below overwrite all of them, since every buffer is
    // filled from its first sample to its last.
    std::vector<uint8_t> pcm(numbers.size() * kBufferBytes);
    for (std::size_t b = 0; b < numbers.size(); ++b) {
        // Two bytes at a time because a sample is 16 bits, low byte first. Every sample of a
        // buffer carries the same number: 300 is stored as 0x2c, 0x01 and read back as 0x2c | 0x01
        // << 8.
        for (std::size_t i = 0; i < kBufferBytes; i += 2) {
            pcm[b * kBufferBytes + i] = static_cast<uint8_t>(numbers[b]);
            pcm[b * kBufferBytes + i + 1] = static_cast<uint8_t>(numbers[b] >> 8);
        }
    }
    return pcm;
}

std::vector<int> BufferOrder(const uint8_t* pcm, uint32_t bytes) {
    std::vector<int> order;
    // Only the first sample of a buffer is read, which is enough because Marked repeats the number
    // throughout. The length must be whole buffers, or the remainder would count as one more.
    for (uint32_t at = 0; at < bytes; at += kBufferBytes) order.push_back(pcm[at] | pcm[at + 1] << 8);
    return order;
}

// A file's name as the writer says it: the folder with the platform's
// separator, then a slash.
std::string Wav(int number) {
    char name[100];
    std::snprintf(name, sizeof name, "%s/recorded_%03d.wav", kWavFolder, number);
    return name;
}

// Members are built in the order they are declared, and that order matters: messages is given
// console, and writer is given utterance and messages. SetUp runs after all of them exist, so the
// folder is made with the scratch folder already in place.
struct UtteranceWriting : ::testing::Test {
    void SetUp() override { std::filesystem::create_directories("log/wav"); }
    uint32_t Save(const std::vector<int>& numbers) {
        // Clearing first makes err hold the lines of this one save, so tests can compare it whole,
        // even against an empty string.
        console.Clear();
        const std::vector<uint8_t> pcm = Marked(numbers);
        const uint32_t size = writer.SaveUtterance(pcm.data(), static_cast<uint32_t>(pcm.size()));
        err = console.Err();
        return size;
    }
    test::ScratchDir dir;
    test::RecordingConsole console;
    Messages messages{[] { return int64_t{0}; }, "log", console};
    UtteranceBuffer utterance{kRingBytes};
    UtteranceWriter writer{utterance, messages};
    std::string err;
};

TEST_F(UtteranceWriting, WorkedExampleWritesHeaderAndBuffers90To125) {
    // Positions 90 to 125 are 36 buffers of 1600 bytes, which gives 57600.
    EXPECT_EQ(Save(Positions({{90, 125}})), 57600u);
    EXPECT_EQ(err, "AD: Saving " + Wav(0) + " (57600 bytes)\n\n");
    const std::string file = test::ReadFile("log/wav/recorded_000.wav");
    ASSERT_EQ(file.size(), 44u + 57600u);
    // The sizes are little-endian: 0xe124 is 57636, the data plus the 36 header bytes that follow
    // the RIFF size field, and 0xe100 is the 57600 bytes of data. 0x3e80 is 16000 samples a
    // second, and 0x7d00 is 32000 bytes a second at 2 bytes a sample.
    const uint8_t expectedHeader[44] = {'R', 'I', 'F', 'F', 0x24, 0xe1, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                        16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0, 2, 0, 16, 0,
                                        'd', 'a', 't', 'a', 0x00, 0xe1, 0, 0};
    EXPECT_EQ(std::memcmp(file.data(), expectedHeader, 44), 0);
    EXPECT_EQ(BufferOrder(reinterpret_cast<const uint8_t*>(file.data()) + 44, 57600), Positions({{90, 125}}));
    EXPECT_EQ(BufferOrder(utterance.Data(), 57600), Positions({{90, 125}}));

    std::vector<int16_t> samples;
    std::string error;
    ASSERT_TRUE(ReadWavFile("log/wav/recorded_000.wav", samples, error)) << error;
    // 57600 bytes at 2 bytes a sample.
    EXPECT_EQ(samples.size(), 28800u);
}

TEST_F(UtteranceWriting, NamesCycleThroughThirtyFiles) {
    // The saves vary from 2 to 6 buffers. The first has 2, so recorded_000.wav holds 3200 bytes of
    // data until the save after the loop.
    for (int i = 0; i < 30; ++i) Save(Positions({{90, 91 + i % 5}}));
    EXPECT_EQ(std::string(writer.WavFileName()), Wav(29));
    // The counter gives the number of the next file, so after number 29 it is back at 0.
    EXPECT_EQ(writer.RecordedCounter(), 0);
    const uint32_t size = Save(Positions({{90, 125}}));
    EXPECT_EQ(err, "AD: Saving " + Wav(0) + " (57600 bytes)\n\n");
    EXPECT_EQ(test::ReadFile("log/wav/recorded_000.wav").size(), 44u + size) << "the 31st replaces the first";
}

TEST_F(UtteranceWriting, AMissingFolderSkipsTheFileButKeepsTheUtterance) {
    std::filesystem::remove_all("log");
    // Zeroing the buffer means the order checked below can only have come from the save that
    // failed to write its file.
    std::memset(utterance.Data(), 0, utterance.Capacity());
    EXPECT_EQ(Save(Positions({{90, 125}})), 57600u);
    EXPECT_EQ(err,
              "Can't open file " + Wav(0) + "\n" + "AD: ** " + Wav(0) +
                  ": No such file or directory; utterances are not saved as WAV files until it works again\n");
    EXPECT_FALSE(std::filesystem::exists("log/wav/recorded_000.wav"));
    EXPECT_EQ(BufferOrder(utterance.Data(), 57600), Positions({{90, 125}}));
    // A failed save does not use up its number.
    EXPECT_EQ(writer.RecordedCounter(), 0);
    EXPECT_EQ(Save(Positions({{90, 125}})), 57600u);
    EXPECT_EQ(err, "") << "said once";
}

#ifdef __unix__
// A disk that takes only part of a file: the file is not kept, the line
// says why and how much was written (never "Saving" with bytes that are not
// there), and the utterance still reaches recognition.
TEST_F(UtteranceWriting, AFileTheDiskCannotTakeWholeIsSaidAndNotKept) {
    uint32_t size = 0;
    {
        // 30000 bytes is less than the 57644 the file needs, so the write fails partway. The inner
        // block ends the limit before the last save of this test, which has to succeed.
        test::FileSizeLimit full(30000);
        size = Save(Positions({{90, 125}}));
    }
    EXPECT_EQ(size, 57600u);
    EXPECT_EQ(err.find("AD: Saving"), std::string::npos) << err;
    // rfind with position 0 matches only at the start of the text, so this line must be the first
    // thing said.
    EXPECT_EQ(err.rfind("AD: ** " + Wav(0) + ": File too large; ", 0), 0u) << err;
    // 57644 is the 44-byte header plus 57600 bytes of data. The count written before the failure
    // is left out of the comparison.
    EXPECT_NE(err.find(" of 57644 bytes written, the file is removed; the utterance still goes to recognition\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(std::filesystem::exists("log/wav/recorded_000.wav"));
    EXPECT_EQ(BufferOrder(utterance.Data(), 57600), Positions({{90, 125}}));
    EXPECT_EQ(writer.RecordedCounter(), 0) << "the name is used again";
    EXPECT_EQ(Save(Positions({{90, 125}})), 57600u);
    EXPECT_EQ(err, "AD: Saving " + Wav(0) + " (57600 bytes)\n\n");
}
#endif

}  // namespace
}  // namespace kova
