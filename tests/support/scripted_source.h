#pragma once
// A recording source that a test unplugs and plugs back in: it passes a
// real source through, fails its reads after a set number of buffers (as a
// headset pulled out), then fails a set number of opens, then records again.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/pcm_source.h"

namespace kova::test {

class ScriptedSource : public platform::PcmSource {
public:
    // failAfter < 0: never fails.
    ScriptedSource(std::unique_ptr<platform::PcmSource> inner, int failAfter, int opensToFail)
        : inner(std::move(inner)), failAfter(failAfter), opensToFail(opensToFail) {}

    bool Available() override { return true; }
    std::string Supports(const platform::WaveFormat& f) override { return inner->Supports(f); }
    platform::OpenResult Open(std::string& error) override {
        if (unplugged && opensToFail > 0) {
            --opensToFail;
            ++failedOpens;
            error = failAs == platform::OpenResult::WrongFormat ? "records 8000 Hz, 2 channel(s)" : "no such device";
            return failAs;
        }
        if (unplugged && afterReturn) inner = std::move(afterReturn);
        unplugged = false;
        return inner->Open(error);
    }
    void Begin() override { inner->Begin(); }
    void Interrupt() override { inner->Interrupt(); }
    void End() override { inner->End(); }
    void Close() override { inner->Close(); }
    long Read(uint8_t* dst, std::size_t bytes, uint32_t timeoutMs, const std::atomic<bool>& go,
              std::string& error) override {
        if (failAfter >= 0 && filled >= failAfter) {
            failAfter = -1;  // once
            unplugged = true;
            error = "unplugged";
            return -1;
        }
        const long n = inner->Read(dst, bytes, timeoutMs, go, error);
        if (n == static_cast<long>(bytes) && go) ++filled;
        return n;
    }
    std::string Describe() const override { return "test device"; }

    std::unique_ptr<platform::PcmSource> inner;
    // What the device records once it is back (nullptr: inner goes on).
    std::unique_ptr<platform::PcmSource> afterReturn;
    std::atomic<int> failAfter;
    std::atomic<int> opensToFail;
    std::atomic<int> filled{0};
    std::atomic<int> failedOpens{0};
    std::atomic<bool> unplugged{false};
    // How the scripted opens fail: Missing (unplugged), or WrongFormat (a
    // device that refuses 16 kHz mono 16-bit).
    platform::OpenResult failAs = platform::OpenResult::Missing;
};

// How often text occurs in all.
inline int Occurrences(const std::string& all, const std::string& text) {
    int n = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
}

}  // namespace kova::test
