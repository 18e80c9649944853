// The ONNX Runtime the build found answers at the API version the engine
// uses, and the setup installed the voice-activity model.
#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>

#include <filesystem>

TEST(OnnxRuntime, AnswersAtApiVersion16) {
    const OrtApiBase* base = OrtGetApiBase();
    ASSERT_NE(base, nullptr);
    EXPECT_NE(base->GetApi(16), nullptr) << "runtime version " << base->GetVersionString();
}

TEST(OnnxRuntime, VoiceActivityModelIsInstalled) {
    EXPECT_TRUE(std::filesystem::is_regular_file(KOVA_VAD_MODEL))
        << KOVA_VAD_MODEL << " is missing: run scripts/setup.sh";
}
