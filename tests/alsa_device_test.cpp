// The ALSA device for real, on a machine without a sound card: ALSA's file
// plugin plays a raw file of our own into the capture stream (its null
// slave does not pace, so buffers come as fast as they are read).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "audio/audio_capture.h"
#include "platform/alsa_source.h"
#include "support/scratch_dir.h"

namespace kova {
namespace {

class EnergySink : public FrameSink {
public:
    void Step(const float*, float energy, int32_t k) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (energies.size() < 8) energies.push_back(energy);
        if (k == 7) seen.Set();
    }
    std::mutex mutex;
    std::vector<float> energies;
    platform::Event seen{platform::EventReset::Manual, false};
};

TEST(AlsaDevice, OpensReadsStopsAndClosesThroughAlsa) {
    test::ScratchDir dir;
    // Eight buffers of known loudness: 100 * (k + 1).
    std::string raw;
    for (int k = 0; k < 8; ++k) {
        const int16_t v = static_cast<int16_t>(100 * (k + 1));
        for (int i = 0; i < 800; ++i) raw.append(reinterpret_cast<const char*>(&v), 2);
    }
    test::WriteFile("in.raw", raw);
    test::WriteFile("alsa.conf", "pcm.kovatest {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n infile \"" +
                                     (dir.path / "in.raw").string() + "\"\n format \"raw\"\n}\n");
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + (dir.path / "alsa.conf").string()).c_str(), 1);

    Messages log;
    EnergySink sink;
    {
        AudioCapture capture(platform::MakeAlsaSource("kovatest"), log);
        ASSERT_TRUE(capture.Available());
        capture.SetSink(&sink);
        ASSERT_TRUE(capture.Start());
        ASSERT_EQ(sink.seen.Wait(10000), platform::kWaitSignaled) << "no buffers came through ALSA";
        capture.RequestStop();
        for (int i = 0; i < 300 && capture.IsRunning(); ++i) platform::SleepMs(10);
        EXPECT_FALSE(capture.IsRunning()) << "the stop was acknowledged";
    }
    ASSERT_EQ(sink.energies.size(), 8u);
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(sink.energies[k], std::log(100.0 * (k + 1) * 100.0 * (k + 1)), 1e-3) << "buffer " << k;
    }
}

// A device that is not there (a headset not plugged in) is reported, and
// looked for while listening; a stop ends the looking at once.
TEST(AlsaDevice, AMissingDeviceIsReportedAndLookedForWhileListening) {
    test::ScratchDir dir;
    Messages log;
    testing::internal::CaptureStderr();
    AudioCapture capture(platform::MakeAlsaSource("kova_no_such_pcm"), log);
    EXPECT_TRUE(capture.Available());
    ASSERT_TRUE(capture.Start());
    capture.RequestStop();
    for (int i = 0; i < 300 && capture.IsRunning(); ++i) platform::SleepMs(10);
    EXPECT_FALSE(capture.IsRunning());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("No audio device!!!"), std::string::npos) << err;
    EXPECT_NE(err.find("AD: ** cannot open ALSA device kova_no_such_pcm"), std::string::npos) << err;
}

}  // namespace
}  // namespace kova
