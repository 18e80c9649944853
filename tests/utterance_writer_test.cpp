// Saving utterances from the capture ring: WAV bytes, the utterance buffer,
// wrapping, the 30-name cycle and a folder that is gone.
#include "audio/utterance_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include <vector>

#include "common/audio_format.h"
#include "common/wav_file.h"
#include "common/utterance_buffer.h"
#include "support/scratch_dir.h"

namespace kova {
namespace {

// Every buffer of the ring filled with its own position, so the order of
// the saved buffers can be read back.
void MarkRing(std::vector<uint8_t>& ring) {
    for (std::size_t k = 0; k < kRingBuffers; ++k) {
        for (std::size_t i = 0; i < kBufferBytes; i += 2) {
            ring[k * kBufferBytes + i] = static_cast<uint8_t>(k);
            ring[k * kBufferBytes + i + 1] = static_cast<uint8_t>(k >> 8);
        }
    }
}

std::vector<int> BufferOrder(const uint8_t* pcm, uint32_t bytes) {
    std::vector<int> order;
    for (uint32_t at = 0; at < bytes; at += kBufferBytes) order.push_back(pcm[at] | pcm[at + 1] << 8);
    return order;
}

std::vector<int> Positions(std::initializer_list<std::pair<int, int>> ranges) {
    std::vector<int> out;
    for (auto [from, to] : ranges) {
        for (int k = from; k <= to; ++k) out.push_back(k);
    }
    return out;
}

// A file's name as the writer says it: the folder with the platform's
// separator, then a slash.
std::string Wav(int number) {
    char name[100];
    std::snprintf(name, sizeof name, "%s/recorded_%03d.wav", kWavFolder, number);
    return name;
}

struct UtteranceWriting : ::testing::Test {
    void SetUp() override {
        std::filesystem::create_directories("log/wav");
        MarkRing(ring);
    }
    uint32_t Save(int32_t startX, int32_t endX) {
        testing::internal::CaptureStderr();
        const uint32_t size = writer.SaveUtterance(startX, endX);
        err = testing::internal::GetCapturedStderr();
        return size;
    }
    test::ScratchDir dir;
    std::vector<uint8_t> ring = std::vector<uint8_t>(kRingBytes);
    UtteranceBuffer utterance{kRingBytes};
    UtteranceWriter writer{ring.data(), utterance};
    std::string err;
};

TEST_F(UtteranceWriting, WorkedExampleWritesHeaderAndBuffers90To125) {
    EXPECT_EQ(Save(100, 126), 57600u);
    EXPECT_EQ(err, "AD: Saving " + Wav(0) + " (57600 bytes)\n\n");
    const std::string file = test::ReadFile("log/wav/recorded_000.wav");
    ASSERT_EQ(file.size(), 44u + 57600u);
    const uint8_t expectedHeader[44] = {'R', 'I', 'F', 'F', 0x24, 0xe1, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                        16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0, 2, 0, 16, 0,
                                        'd', 'a', 't', 'a', 0x00, 0xe1, 0, 0};
    EXPECT_EQ(std::memcmp(file.data(), expectedHeader, 44), 0);
    EXPECT_EQ(BufferOrder(reinterpret_cast<const uint8_t*>(file.data()) + 44, 57600), Positions({{90, 125}}));
    EXPECT_EQ(BufferOrder(utterance.Data(), 57600), Positions({{90, 125}}));

    std::vector<int16_t> samples;
    std::string error;
    ASSERT_TRUE(ReadWavFile("log/wav/recorded_000.wav", samples, error)) << error;
    EXPECT_EQ(samples.size(), 28800u);
}

TEST_F(UtteranceWriting, AWrappedUtteranceIsWrittenInRingOrder) {
    const struct {
        int32_t startX, endX;
        std::vector<int> order;
    } rows[] = {
        {398, 5, Positions({{388, 399}, {0, 4}})},
        {3, 6, Positions({{393, 399}, {0, 5}})},
        {10, 0, Positions({})},  // lead-in starts at 0, ends at 0
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.startX) + " -> " + std::to_string(row.endX));
        std::memset(utterance.Data(), 0xee, utterance.Capacity());
        const uint32_t size = Save(row.startX, row.endX);
        EXPECT_EQ(size, row.order.size() * kBufferBytes);
        const std::string file = test::ReadFile(writer.WavFileName());
        EXPECT_EQ(file.size(), 44u + size);
        EXPECT_EQ(BufferOrder(reinterpret_cast<const uint8_t*>(file.data()) + 44, size), row.order);
        EXPECT_EQ(BufferOrder(utterance.Data(), size), row.order);
    }
}

TEST_F(UtteranceWriting, NamesCycleThroughThirtyFiles) {
    for (int i = 0; i < 30; ++i) Save(100, 101 + i % 5);
    EXPECT_EQ(std::string(writer.WavFileName()), Wav(29));
    EXPECT_EQ(writer.RecordedCounter(), 0);
    const uint32_t size = Save(100, 126);
    EXPECT_EQ(err, "AD: Saving " + Wav(0) + " (57600 bytes)\n\n");
    EXPECT_EQ(test::ReadFile("log/wav/recorded_000.wav").size(), 44u + size) << "the 31st replaces the first";
}

TEST_F(UtteranceWriting, AMissingFolderSkipsTheFileButKeepsTheUtterance) {
    std::filesystem::remove_all("log");
    std::memset(utterance.Data(), 0, utterance.Capacity());
    EXPECT_EQ(Save(100, 126), 57600u);
    EXPECT_EQ(err,
              "AD: Saving " + Wav(0) + " (57600 bytes)\n\n"
                  "Can't open file " + Wav(0) + "\n" + "AD: ** " + Wav(0) +
                  ": No such file or directory; utterances are not saved as WAV files until it works again\n");
    EXPECT_FALSE(std::filesystem::exists("log/wav/recorded_000.wav"));
    EXPECT_EQ(BufferOrder(utterance.Data(), 57600), Positions({{90, 125}}));
    EXPECT_EQ(writer.RecordedCounter(), 0);
    EXPECT_EQ(Save(100, 126), 57600u);
    EXPECT_EQ(err, "AD: Saving " + Wav(0) + " (57600 bytes)\n\n") << "said once";
}

}  // namespace
}  // namespace kova
