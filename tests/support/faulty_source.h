#pragma once
// A recording device whose opening fails the way the system can fail inside
// a start: memory that cannot be had, a thread that cannot be created. It
// throws what the C++ library throws then, a set number of times, and then
// passes through to a real device (or, without one, refuses to open).
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "platform/pcm_source.h"

namespace kova::test {

enum class Fault { Memory, Thread };

class FaultySource : public platform::PcmSource {
public:
    FaultySource(Fault fault, int faults, std::unique_ptr<platform::PcmSource> inner)
        : fault(fault), faults(faults), inner(std::move(inner)) {}

    bool Available() override { return true; }
    std::string Supports(const platform::WaveFormat& f) override { return inner ? inner->Supports(f) : ""; }
    platform::OpenResult Open(std::string& error) override {
        if (faults > 0) {
            --faults;
            if (fault == Fault::Memory) throw std::bad_alloc();
            // What std::thread throws when the system has no thread to give.
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "cannot create a thread");
        }
        if (!inner) {
            error = "no device behind the faults";
            return platform::OpenResult::Missing;
        }
        return inner->Open(error);
    }
    void Begin() override {
        if (inner) inner->Begin();
    }
    void Interrupt() override {
        if (inner) inner->Interrupt();
    }
    void End() override {
        if (inner) inner->End();
    }
    void Close() override {
        if (inner) inner->Close();
    }
    long Read(uint8_t* dst, std::size_t bytes, uint32_t timeoutMs, const std::atomic<bool>& go,
              std::string& error) override {
        return inner->Read(dst, bytes, timeoutMs, go, error);
    }
    std::string Describe() const override { return "faulty device"; }

private:
    const Fault fault;
    std::atomic<int> faults;
    std::unique_ptr<platform::PcmSource> inner;
};

}  // namespace kova::test
