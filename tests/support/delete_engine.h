#pragma once
// Deletes an engine the way a host built by the test's compiler must:
// "delete p" where the interface's slot 0 is the destructor, the
// deleteEngine slot in a mingw-w64 build (whose GNU destructor entries
// would not match the DLL's table).
#include "kova/kova_api.h"

namespace kova::test {

inline void DeleteEngine(KovaCliInt* engine) {
#if defined(KOVA_MINGW_INTERFACE)
    if (engine) engine->deleteEngine();
#else
    delete engine;
#endif
}

}  // namespace kova::test
