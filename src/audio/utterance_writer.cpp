#include "audio/utterance_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "audio/speech_segmenter.h"
#include "common/private_files.h"
#include "common/wav_file.h"

namespace kova {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

UtteranceWriter::UtteranceWriter(const uint8_t* ring, UtteranceBuffer& utterance, std::string folder)
    : ring(ring), utterance(utterance), folder(std::move(folder)) {}

uint32_t UtteranceWriter::SaveUtterance(int32_t startX, int32_t endX) {
    const int32_t buffers = static_cast<int32_t>(kRingBuffers);
    const int32_t first = (startX + buffers - kLeadInBuffers) % buffers;
    int32_t count = endX - first;
    if (count < 0) count += buffers;
    const uint32_t size = static_cast<uint32_t>(count) * static_cast<uint32_t>(kBufferBytes);

    // The one or two pieces of the ring, in order.
    const uint8_t* pieces[2] = {ring + static_cast<std::size_t>(first) * kBufferBytes, ring};
    std::size_t pieceBytes[2] = {size, 0};
    if (count > 0 && first > endX) {
        pieceBytes[0] = static_cast<std::size_t>(buffers - first) * kBufferBytes;
        pieceBytes[1] = static_cast<std::size_t>(endX) * kBufferBytes;
    }

    std::snprintf(wavFileName, sizeof wavFileName, "%s/recorded_%03d.wav", folder.c_str(), recordedCounter);
    std::fprintf(stderr, "AD: Saving %s (%d bytes)\n\n", wavFileName, static_cast<int>(size));

    std::unique_ptr<std::FILE, FileCloser> file(OpenPrivateFile(wavFileName, "wb"));
    if (file) {
        const auto header = MakeWavHeader(size);
        std::fwrite(header.data(), 1, header.size(), file.get());
        for (int i = 0; i < 2; ++i) {
            if (pieceBytes[i] > 0) std::fwrite(pieces[i], 1, pieceBytes[i], file.get());
        }
        file.reset();
        recordedCounter = (recordedCounter + 1) % kWavFileCount;
        failing = false;
    } else if (!failing) {
        // Said once until a file can be written again; the utterance goes
        // on to recognition either way.
        std::fprintf(stderr, "Can't open file %s\n", wavFileName);
        std::fprintf(stderr, "AD: ** %s: %s; utterances are not saved as WAV files until it works again\n",
                     wavFileName, std::strerror(errno));
        failing = true;
    }

    // An utterance is at most 380 buffers (the segmenter's cut), so it
    // always fits the buffer, which holds a whole ring.
    std::lock_guard<std::mutex> lock(utterance.Lock());
    std::memcpy(utterance.Data(), pieces[0], pieceBytes[0]);
    std::memcpy(utterance.Data() + pieceBytes[0], pieces[1], pieceBytes[1]);
    return size;
}

}  // namespace kova
