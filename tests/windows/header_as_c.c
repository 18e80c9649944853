/* The public header as a C translation unit of a Visual C++ host. */
#include "kova/kova_api.h"

int HeaderCompilesAsC(KovaCliInt* p) { return start_e(p); }
