// Must not compile: under mingw-w64, "delete p" would call through a table
// entry the DLL does not have. The compiler's message says what to call.
#include "kova/kova_api.h"

void DeleteTheWrongWay(KovaCliInt* p) { delete p; }
