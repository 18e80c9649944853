#include "common/messages.h"

#include <utility>

namespace kova {

Messages::Messages(SecondsClock clock, std::string directory, Console& console)
    : console(console), log(std::move(clock), std::move(directory), console) {}

void Messages::Record(Stream stream, const char* line) const {
    log.WriteLine(line);
    Say(stream, line);
}

}  // namespace kova
