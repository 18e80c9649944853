#include "audio/utterance_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/private_files.h"
#include "common/wav_file.h"

namespace kova {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

UtteranceWriter::UtteranceWriter(UtteranceBuffer& utterance, const Messages& out, std::string folder)
    : utterance(utterance), out(out), folder(std::move(folder)) {}

uint32_t UtteranceWriter::SaveUtterance(const uint8_t* pcm, uint32_t size) {
    size = static_cast<uint32_t>(std::min<std::size_t>(size, utterance.Capacity()));
    if (saveFiles) {
        char name[32];
        std::snprintf(name, sizeof name, "/recorded_%03d.wav", recordedCounter);
        wavFileName = folder + name;
        WriteFile(pcm, size);
    }
    // The audio goes on to recognition whatever became of its file.
    std::lock_guard<std::mutex> lock(utterance.Lock());
    if (size > 0) std::memcpy(utterance.Data(), pcm, size);
    return size;
}

// The file, header and audio, each write checked: it is said as saved only
// when every byte reached it. A file the disk could not take whole is
// removed rather than left claiming audio it does not hold.
void UtteranceWriter::WriteFile(const uint8_t* pcm, uint32_t size) {
    std::unique_ptr<std::FILE, FileCloser> file(OpenPrivateFile(wavFileName.c_str(), "wb"));
    if (!file) {
        if (!failing) {
            // Said once until a file can be written again.
            const int error = errno;
            out.Write(Stream::Err, "Can't open file " + wavFileName + "\n");
            out.Say(Stream::Err, "AD: ** " + wavFileName + ": " + std::strerror(error) +
                                     "; utterances are not saved as WAV files until it works again");
            failing = true;
        }
        return;
    }
    const auto header = MakeWavHeader(size);
    const std::size_t total = header.size() + size;
    std::size_t written = std::fwrite(header.data(), 1, header.size(), file.get());
    int error = written == header.size() ? 0 : errno;
    if (error == 0 && size > 0) {
        written += std::fwrite(pcm, 1, size, file.get());
        if (written != total) error = errno;
    }
    if (std::fflush(file.get()) != 0 && error == 0) error = errno;
    if (std::fclose(file.release()) != 0 && error == 0) error = errno;
    if (error == 0 && written == total) {
        out.Write(Stream::Err, "AD: Saving " + wavFileName + " (" + std::to_string(size) + " bytes)\n\n");
        recordedCounter = (recordedCounter + 1) % kWavFileCount;
        failing = false;
        return;
    }
    std::remove(wavFileName.c_str());
    out.Say(Stream::Err, "AD: ** " + wavFileName + ": " + std::strerror(error != 0 ? error : EIO) + "; " +
                             std::to_string(written) + " of " + std::to_string(total) +
                             " bytes written, the file is removed; the utterance still goes to recognition");
}

}  // namespace kova
