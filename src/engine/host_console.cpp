#include "engine/host_console.h"

#include "engine/host_callbacks.h"

namespace kova {
namespace {

bool StartsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

bool Blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// Each line of text to the callback. A line comes whole in one write (the
// engine formats before it writes), so nothing is held between writes:
// lines from several threads never mix.
void Route(std::string_view text) noexcept {
    const KovaLogCallback callback = logCallback.load();
    if (!callback) return;
    // The callback gets a NUL-terminated copy; a line longer than the buffer
    // (the engine's own are at most 2000 bytes) is cut.
    char line[2048];
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view one = text.substr(0, end);
        if (!Blank(one)) {
            const std::size_t n = one.size() < sizeof line - 1 ? one.size() : sizeof line - 1;
            one.copy(line, n);
            line[n] = '\0';
            try {
                callback(LineLevel(one), line);
            } catch (...) {
                // A host's callback must not throw (the header says so);
                // should one, its line is lost, not the engine's thread.
            }
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

int LineLevel(std::string_view line) {
    for (std::string_view prefix : {"KOVA: ", "AD: "}) {
        if (StartsWith(line, prefix)) {
            line.remove_prefix(prefix.size());
            break;
        }
    }
    if (StartsWith(line, "** ") || StartsWith(line, "exception: ") || StartsWith(line, "error: ") ||
        StartsWith(line, "Can't open file ") || line.find("!!!") != std::string_view::npos) {
        return KOVA_LOG_ERROR;
    }
    return KOVA_LOG_INFO;
}

void HostConsole::Write(Stream stream, std::string_view text) noexcept {
    Route(text);
    if (!quiet) below.Write(stream, text);
}

void HostConsole::WriteLine(Stream stream, std::string_view line) noexcept {
    Route(line);
    if (!quiet) below.WriteLine(stream, line);
}

HostConsole& HostLines() {
    static HostConsole lines(StandardConsole());
    return lines;
}

}  // namespace kova
