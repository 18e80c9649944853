// kova-smoke: loads libkova-api the way a host does (dlopen, the exported
// names only), creates an engine in the current folder, sets the language
// and prints what the host would see. Exit status 0 when the engine was
// built and answered.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "kova/kova_api.h"

namespace {

// The fields have no initialisers; main's Api api{} is what sets them to null.
struct Api {
    KovaCliInt* (*create)();
    int (*start)(KovaCliInt*);
    int (*stop)(KovaCliInt*);
    const char* (*getHyp)(KovaCliInt*);
    const char* (*getCmd)(KovaCliInt*);
    const char* (*getLang)(KovaCliInt*);
    int (*setLang)(KovaCliInt*, const char*);
};

// Takes the pointer type from the field passed in, so each field must match the signature of the
// export it is paired with. A missing name is reported and gives false.
template <typename F>
bool Resolve(void* lib, const char* name, F& target) {
    target = reinterpret_cast<F>(dlsym(lib, name));
    if (!target) std::fprintf(stderr, "kova-smoke: %s not found in the library\n", name);
    return target != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = KOVA_DEFAULT_LIBRARY;
    std::string lang;
    for (int i = 1; i < argc; ++i) {
        // An option without its value fails this test and ends in the usage branch: a final
        // --library exits with 2.
        if (!std::strcmp(argv[i], "--library") && i + 1 < argc) {
            library = argv[++i];
        } else if (!std::strcmp(argv[i], "--lang") && i + 1 < argc) {
            lang = argv[++i];
        } else {
            std::printf("usage: kova-smoke [--library PATH] [--lang CODE]\n"
                        "Creates an engine from cfg/kova_config.json in the current folder.\n");
            // strcmp gives 0 for --help, so asking for help exits with 0 and any other argument
            // that lands here with 2.
            return std::strcmp(argv[i], "--help") ? 2 : 0;
        }
    }
    void* lib = dlopen(library.c_str(), RTLD_NOW);
    if (!lib) {
        std::fprintf(stderr, "kova-smoke: cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    Api api{};
    // start_e is looked up too, so a library lacking it fails the run although the engine is never
    // started here.
    if (!Resolve(lib, "KovaCliNew", api.create) || !Resolve(lib, "start_e", api.start) ||
        !Resolve(lib, "stop_e", api.stop) || !Resolve(lib, "getHyp_e", api.getHyp) ||
        !Resolve(lib, "getCmd_e", api.getCmd) || !Resolve(lib, "getLang_e", api.getLang) ||
        !Resolve(lib, "setLang_e", api.setLang)) {
        return 1;
    }

    KovaCliInt* engine = nullptr;
    try {
        engine = api.create();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kova-smoke: the configuration is broken: %s\n", e.what());
        return 1;
    }
    // A refusal is reported but does not end the run; the line printed next shows the language the
    // engine then holds.
    if (!lang.empty() && api.setLang(engine, lang.c_str()) < 0) {
        std::fprintf(stderr, "kova-smoke: language %s refused\n", lang.c_str());
    }
    std::printf("kova-smoke: engine built; lang=\"%s\" patient=\"%s\" hyp=\"%s\" cmd=\"%s\"\n",
                api.getLang(engine), engine->getPatientId(), api.getHyp(engine), api.getCmd(engine));
    // Called on an engine that was never started; the result is printed and does not affect the
    // exit status.
    std::printf("kova-smoke: stop_e -> %d\n", api.stop(engine));
    delete engine;
    return 0;
}
