/*
 * Runs one exchange over bare TCP, handing Converse the same Transport as both stream and
 * underlying layer.
 */
#include "asr/converse.h"

namespace kova::exchange {

int OverPlainHttp(const Messages& out, Wire& wire, FailCount* faults, Request& request, std::string& text) {
    Transport stream(wire.ioc);
    stream.SetFaults(faults);
    return Converse(out, wire, stream, stream, request, text);
}

}  // namespace kova::exchange
