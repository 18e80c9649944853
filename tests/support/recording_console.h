#pragma once
// A console that keeps what the engine said, per stream, in the order it
// was said, so tests read the lines instead of capturing the process's
// streams. Safe to write from the engine's threads.
#include <mutex>
#include <string>
#include <string_view>

#include "common/console.h"

namespace kova::test {

class RecordingConsole : public Console {
public:
    void Write(Stream stream, std::string_view text) noexcept override {
        std::lock_guard<std::mutex> lock(mutex);
        Of(stream).append(text);
        if (stream != Stream::Out) standardError.append(text);
        all.append(text);
    }
    void WriteLine(Stream stream, std::string_view line) noexcept override {
        std::lock_guard<std::mutex> lock(mutex);
        Of(stream).append(line).push_back('\n');
        if (stream != Stream::Out) standardError.append(line).push_back('\n');
        all.append(line).push_back('\n');
    }
    // What went to std::cout, std::cerr, std::clog, the last two as they
    // share standard error, or any.
    std::string Out() const { return Read(out); }
    std::string Err() const { return Read(err); }
    std::string Log() const { return Read(log); }
    std::string StandardError() const { return Read(standardError); }
    std::string All() const { return Read(all); }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        out.clear(), err.clear(), log.clear(), standardError.clear(), all.clear();
    }

private:
    std::string& Of(Stream stream) { return stream == Stream::Out ? out : stream == Stream::Err ? err : log; }
    std::string Read(const std::string& s) const {
        std::lock_guard<std::mutex> lock(mutex);
        return s;
    }
    mutable std::mutex mutex;
    std::string out, err, log, standardError, all;
};

}  // namespace kova::test
