// The library as a host sees it: loaded with dlopen, reached only through
// the exported names: the eleven, the outcome's three and the eleven of a C
// or C# host, each appended after the others.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "kova/kova_api.h"
#include "support/config_fixture.h"

namespace {

// The eleven, then the outcome's three, then the eleven of a C or C# host.
const std::set<std::string> kExports = {
    "KovaCliNew",       "SetEventCallback", "SetSpeechEndEventCallback", "SetSpeechStartEventCallback",
    "SetTimeOverCallback", "getCmd_e",      "getHyp_e",                  "getLang_e",
    "setLang_e",        "start_e",          "stop_e",
    "SetOutcomeCallback", "getOutcome_e",   "getOutcomeDetail_e",
    "KovaCliNewIn",     "KovaLastError",    "KovaCliDelete",             "setPatientId_e",
    "getPatientId_e",   "checkServer_e",    "SetLogCallback",            "SetLevelCallback",
    "endUtterance_e",   "KovaListDevices",  "getDeviceStatus_e",
};

// Owns one dlopen handle for the scope of a test. RTLD_NOW resolves undefined symbols at load, so
// an unmet dependency shows up as a null handle instead of at a later call. RTLD_LOCAL keeps the
// library's names out of global lookup, so the tests reach them through this handle.
struct Library {
    // Kept mapped after dlclose so leak reports can still name the module.
    Library() : handle(dlopen(KOVA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
    ~Library() {
        if (handle) dlclose(handle);
    }
    // F must match the export's real signature, because the cast checks nothing. A name that is
    // not found comes back as a null pointer.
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
    // --defined-only drops the symbols the library merely imports, which would otherwise count as
    // exports.
    const std::string command = std::string("nm -D --defined-only ") + KOVA_LIBRARY_PATH;
    // With pclose as the deleter, the pipe is closed and the child reaped on each way out of the
    // test.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    std::array<char, 512> line{};
    while (fgets(line.data(), line.size(), pipe.get())) {
        std::istringstream fields(line.data());
        std::string address, type, name;
        fields >> address >> type >> name;
        // Cuts off a symbol version: "start_e@@V1" becomes "start_e". Without an '@', find gives
        // npos and substr keeps the whole name.
        names.insert(name.substr(0, name.find('@')));
    }
    // Set equality fails on an extra name as well as a missing one, so a new export must also be
    // added to kExports.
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

    // Keeps the engine's console output out of the test log; the captured text is discarded.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    KovaCliInt* engine = create();
    ASSERT_NE(engine, nullptr);
    EXPECT_STREQ(getHyp(engine), "");
    EXPECT_STREQ(getCmd(engine), "");
    EXPECT_STREQ(getLang(engine), "");
    EXPECT_EQ(setLang(engine, "ko"), 2);
    EXPECT_STREQ(getLang(engine), "ko");
    // This goes through the object's virtual table, not an exported symbol, so host and library
    // must agree on the order of the virtual functions.
    EXPECT_STREQ(engine->getPatientId(), "P1") << "slots reachable through the class declaration";
    EXPECT_NE(stop(engine), 0);
    delete engine;
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    // An empty interface pointer gets each function's failure result.
    EXPECT_EQ(start(nullptr), 0);
    EXPECT_EQ(stop(nullptr), 0);
    // The failure value differs by function: start and stop give 0, setLang gives -1, and the
    // getters give an empty string instead of null.
    EXPECT_EQ(setLang(nullptr, "en"), -1);
    EXPECT_STREQ(getHyp(nullptr), "");
    EXPECT_STREQ(getCmd(nullptr), "");
    EXPECT_STREQ(getLang(nullptr), "");
}

TEST(Exports, ConstructionErrorsReachTheHostAsStdException) {
    kova::test::ScratchDir dir;
    auto config = kova::test::ValidConfig();
    // A JSON number where the configuration needs the string "3.0", so reading it raises a type
    // error.
    config["version"] = 3.0;
    kova::test::WriteConfig(config);

    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto create = lib.Get<KovaCliInt* (*)()>("KovaCliNew");
    testing::internal::CaptureStdout();
    try {
        create();
        // Reached only if create returned normally. ADD_FAILURE records the failure without
        // leaving the test, so the capture below still ends.
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("type must be string, but is number"), std::string::npos);
    }
    testing::internal::GetCapturedStdout();
}

// KovaCliNewIn never throws: an engine that cannot listen is null, and the
// thread's last error says why, naming the file and the key. The folder is
// the engine's whole world: its configuration, its log and the relative
// paths of its configuration, whatever the current directory.
TEST(Exports, CreationInAFolderGivesNullAndTheReasonInsteadOfAnException) {
    kova::test::ScratchDir dir;
    std::filesystem::create_directories("clinic/cfg");
    std::filesystem::create_directories("elsewhere");
    // The fixture writes relative to the current directory, so this steps into clinic and back
    // out. Each call must therefore start in the parent of clinic.
    const auto inClinic = [](nlohmann::ordered_json config) {
        std::filesystem::current_path("clinic");
        kova::test::WriteConfig(config);
        kova::test::WriteVocabulary("clinic-a");
        std::filesystem::current_path("..");
    };
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto createIn = lib.Get<KovaCliInt* (*)(const char*)>("KovaCliNewIn");
    auto lastError = lib.Get<const char* (*)()>("KovaLastError");
    auto destroy = lib.Get<void (*)(KovaCliInt*)>("KovaCliDelete");
    auto patient = lib.Get<const char* (*)(KovaCliInt*)>("getPatientId_e");
    // Absolute, so it still names the same folder once the current directory is elsewhere.
    const std::string folder = (std::filesystem::current_path() / "clinic").string();
    // Each row breaks one thing in a valid configuration, and why is a fragment the last error
    // must contain. For example, 300 for vad_energy_th must yield a message with "vad_energy_th":
    // must be.
    const struct {
        const char* name;
        std::function<void(nlohmann::ordered_json&)> change;  // nullptr: no configuration file
        const char* why;
    } rows[] = {
        {"a number as text", [](auto& c) { c["vad_energy_th"] = "3.0"; },
         "clinic/cfg/kova_config.json: \"vad_energy_th\": [json.exception.type_error.302] type must be number, but is string"},
        {"out of range", [](auto& c) { c["vad_energy_th"] = 300; }, "\"vad_energy_th\": must be"},
        {"another version", [](auto& c) { c["version"] = "2.0"; }, "\"version\": must be \"3.0\", found \"2.0\""},
        {"a key missing", [](auto& c) { c.erase("asr_server_ip"); }, "\"asr_server_ip\": missing"},
        {"a model not there", [](auto& c) { c["vad_mdl_fn"] = "missing.onnx"; }, "missing.onnx"},
        {"a device of no kind", [](auto& c) { c["audio_device"] = true; }, "\"audio_device\": must be a device's name"},
        {"no file", nullptr, "** Error: user config not exist "},
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Rebuilt for each row so that one row's change cannot leak into the next. The device is
        // set before the change runs, which lets the audio_device row override it.
        auto config = kova::test::ValidConfig();
        config["audio_device"] = "none";
        if (row.change) {
            row.change(config);
            inClinic(config);
        } else {
            // Earlier rows left a valid path with a file in it, so it has to be removed for this
            // case.
            std::filesystem::remove("clinic/cfg/kova_config.json");
        }
        EXPECT_EQ(createIn(folder.c_str()), nullptr);
        EXPECT_NE(std::string(lastError()).find(row.why), std::string::npos) << lastError();
    }
    // Created from elsewhere: the vocabulary ("cfg/vocab.json") and the log
    // are the folder's.
    auto config = kova::test::ValidConfig();
    config["audio_device"] = "none";
    inClinic(config);
    // Moving away before creation is what gives the checks below their force: a path resolved
    // against the current directory would miss the vocabulary or leave a log here.
    std::filesystem::current_path("elsewhere");
    KovaCliInt* engine = createIn(folder.c_str());
    // The directory and both captures are restored before the assertion, because a failed ASSERT
    // returns at once.
    std::filesystem::current_path("..");
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_NE(engine, nullptr) << lastError();
    EXPECT_STREQ(lastError(), "") << "a success clears the reason";
    EXPECT_STREQ(patient(engine), "P1");
    destroy(engine);
    // Deleting null must simply return, as the delete operator does.
    destroy(nullptr);
    EXPECT_TRUE(std::filesystem::exists("clinic/log"));
    EXPECT_FALSE(std::filesystem::exists("elsewhere/log"));
    // The failing rows ran with this directory current, so this also shows that they left no log
    // outside the folder.
    EXPECT_FALSE(std::filesystem::exists("log"));
}

// What a host reaches without an engine, and with a null one.
TEST(Exports, TheAppendedFunctionsTakeANullEngine) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    EXPECT_EQ(lib.Get<int (*)(KovaCliInt*)>("checkServer_e")(nullptr), 1);
    EXPECT_EQ(lib.Get<int (*)(KovaCliInt*)>("endUtterance_e")(nullptr), 0);
    EXPECT_EQ(lib.Get<int (*)(KovaCliInt*)>("getDeviceStatus_e")(nullptr), KOVA_DEVICE_STOPPED);
    EXPECT_STREQ(lib.Get<const char* (*)(KovaCliInt*)>("getPatientId_e")(nullptr), "");
    // There is no result to compare; the call only has to return.
    lib.Get<void (*)(KovaCliInt*, const char*)>("setPatientId_e")(nullptr, "P2");
    // Device 0 first; a buffer too small for a name gets none.
    auto list = lib.Get<int (*)(char*, int)>("KovaListDevices");
    char names[4096];
    const int count = list(names, sizeof names);
    ASSERT_GE(count, 1);
    // Names are separated by newlines, so "default\nmic" yields "default". With a single device
    // there is no newline and the whole text is compared.
    EXPECT_EQ(std::string(names).substr(0, std::string(names).find('\n')), "default");
    // A null buffer of size 0 asks for the count alone.
    EXPECT_EQ(list(nullptr, 0), count);
    // Filled with 'x' so that an empty string afterwards proves the terminator was written.
    // "default" needs 8 bytes with its terminator and only 4 are offered, yet the count stays the
    // full one.
    char tiny[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(list(tiny, sizeof tiny), count);
    EXPECT_STREQ(tiny, "");
}

}  // namespace
