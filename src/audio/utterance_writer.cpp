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
    std::snprintf(wavFileName, sizeof wavFileName, "%s/recorded_%03d.wav", folder.c_str(), recordedCounter);
    char line[200];
    std::snprintf(line, sizeof line, "AD: Saving %s (%d bytes)\n\n", wavFileName, static_cast<int>(size));
    out.Write(Stream::Err, line);

    std::unique_ptr<std::FILE, FileCloser> file(OpenPrivateFile(wavFileName, "wb"));
    if (file) {
        const auto header = MakeWavHeader(size);
        std::fwrite(header.data(), 1, header.size(), file.get());
        if (size > 0) std::fwrite(pcm, 1, size, file.get());
        file.reset();
        recordedCounter = (recordedCounter + 1) % kWavFileCount;
        failing = false;
    } else if (!failing) {
        // Said once until a file can be written again; the utterance goes
        // on to recognition either way.
        const int error = errno;
        out.Write(Stream::Err, std::string("Can't open file ") + wavFileName + "\n");
        out.Say(Stream::Err, std::string("AD: ** ") + wavFileName + ": " + std::strerror(error) +
                                 "; utterances are not saved as WAV files until it works again");
        failing = true;
    }

    std::lock_guard<std::mutex> lock(utterance.Lock());
    if (size > 0) std::memcpy(utterance.Data(), pcm, size);
    return size;
}

}  // namespace kova
