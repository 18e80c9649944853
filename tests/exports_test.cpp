// The library as a host sees it: loaded with dlopen, reached only through
// the exported names: the eleven and the outcome's three appended after them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "kova/kova_api.h"
#include "support/config_fixture.h"

namespace {

// The eleven, then the outcome's three appended after them.
const std::set<std::string> kExports = {
    "KovaCliNew",       "SetEventCallback", "SetSpeechEndEventCallback", "SetSpeechStartEventCallback",
    "SetTimeOverCallback", "getCmd_e",      "getHyp_e",                  "getLang_e",
    "setLang_e",        "start_e",          "stop_e",
    "SetOutcomeCallback", "getOutcome_e",   "getOutcomeDetail_e",
};

struct Library {
    // Kept mapped after dlclose so leak reports can still name the module.
    Library() : handle(dlopen(KOVA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
    ~Library() {
        if (handle) dlclose(handle);
    }
    template <typename F>
    F Get(const char* name) {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    void* handle;
};

TEST(Exports, DlopenFindsEveryName) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    for (const std::string& name : kExports) {
        EXPECT_NE(dlsym(lib.handle, name.c_str()), nullptr) << name;
    }
    EXPECT_EQ(dlsym(lib.handle, "_ZN4kova7KovaDllC1Ev"), nullptr) << "internals must stay hidden";
}

TEST(Exports, DynamicSymbolTableHoldsExactlyTheExportedNames) {
    const std::string command = std::string("nm -D --defined-only ") + KOVA_LIBRARY_PATH;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    std::array<char, 512> line{};
    while (fgets(line.data(), line.size(), pipe.get())) {
        std::istringstream fields(line.data());
        std::string address, type, name;
        fields >> address >> type >> name;
        names.insert(name.substr(0, name.find('@')));
    }
    EXPECT_EQ(names, kExports);
}

TEST(Exports, HostCallsThroughTheExportedNames) {
    kova::test::ScratchDir dir;
    kova::test::WriteConfig(kova::test::ValidConfig());
    kova::test::WriteVocabulary("clinic-a");

    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto create = lib.Get<KovaCliInt* (*)()>("KovaCliNew");
    auto setLang = lib.Get<int (*)(KovaCliInt*, const char*)>("setLang_e");
    auto getLang = lib.Get<const char* (*)(KovaCliInt*)>("getLang_e");
    auto getHyp = lib.Get<const char* (*)(KovaCliInt*)>("getHyp_e");
    auto getCmd = lib.Get<const char* (*)(KovaCliInt*)>("getCmd_e");
    auto start = lib.Get<int (*)(KovaCliInt*)>("start_e");
    auto stop = lib.Get<int (*)(KovaCliInt*)>("stop_e");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    KovaCliInt* engine = create();
    ASSERT_NE(engine, nullptr);
    EXPECT_STREQ(getHyp(engine), "");
    EXPECT_STREQ(getCmd(engine), "");
    EXPECT_STREQ(getLang(engine), "");
    EXPECT_EQ(setLang(engine, "ko"), 2);
    EXPECT_STREQ(getLang(engine), "ko");
    EXPECT_STREQ(engine->getPatientId(), "P1") << "slots reachable through the class declaration";
    EXPECT_NE(stop(engine), 0);
    delete engine;
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    // An empty interface pointer gets each function's failure result.
    EXPECT_EQ(start(nullptr), 0);
    EXPECT_EQ(stop(nullptr), 0);
    EXPECT_EQ(setLang(nullptr, "en"), -1);
    EXPECT_STREQ(getHyp(nullptr), "");
    EXPECT_STREQ(getCmd(nullptr), "");
    EXPECT_STREQ(getLang(nullptr), "");
}

TEST(Exports, ConstructionErrorsReachTheHostAsStdException) {
    kova::test::ScratchDir dir;
    auto config = kova::test::ValidConfig();
    config["version"] = 3.0;
    kova::test::WriteConfig(config);

    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto create = lib.Get<KovaCliInt* (*)()>("KovaCliNew");
    testing::internal::CaptureStdout();
    try {
        create();
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("type must be string, but is number"), std::string::npos);
    }
    testing::internal::GetCapturedStdout();
}

}  // namespace
