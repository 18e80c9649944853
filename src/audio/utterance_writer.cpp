#include "audio/utterance_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "audio/pcm_ring.h"
#include "audio/speech_segmenter.h"
#include "audio/utterance_buffer.h"
#include "audio/wav_file.h"

namespace kova {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

UtteranceWriter::UtteranceWriter(std::string folder) : folder(std::move(folder)) {}

uint32_t UtteranceWriter::SaveUtterance(int32_t startX, int32_t endX) {
    const int32_t ring = static_cast<int32_t>(kRingBuffers);
    const int32_t first = (startX + ring - kLeadInBuffers) % ring;
    int32_t count = endX - first;
    if (count < 0) count += ring;
    const uint32_t size = static_cast<uint32_t>(count) * static_cast<uint32_t>(kBufferBytes);

    // The one or two pieces of the ring, in order.
    const uint8_t* pieces[2] = {RingBuffer(static_cast<std::size_t>(first)), PcmRing};
    std::size_t pieceBytes[2] = {size, 0};
    if (count > 0 && first > endX) {
        pieceBytes[0] = static_cast<std::size_t>(ring - first) * kBufferBytes;
        pieceBytes[1] = static_cast<std::size_t>(endX) * kBufferBytes;
    }

    std::snprintf(wavFileName, sizeof wavFileName, "%s/recorded_%03d.wav", folder.c_str(), recordedCounter);
    std::fprintf(stderr, "AD: Saving %s (%d bytes)\n\n", wavFileName, static_cast<int>(size));

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(wavFileName, "wb"));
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

    std::lock_guard<std::mutex> lock(UtteranceBufferMutex);
    std::memcpy(UtteranceBuffer, pieces[0], pieceBytes[0]);
    std::memcpy(UtteranceBuffer + pieceBytes[0], pieces[1], pieceBytes[1]);
    return size;
}

}  // namespace kova
