#pragma once
// A list of spoken sessions (LIST.txt beside them): one session a line,
// "NAME" or "NAME ROOM LEVEL", where ROOM names the kind of room and LEVEL
// how far its noise lies below the speech (dB, "-" for a room of one level),
// so figures can be given per room and per noise level. Read by the
// segmentation quality tool and by the test that holds its floors.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kova::quality {

struct ListedSession {
    std::string name;
    std::string room;   // empty when the list does not say
    std::string level;  // empty when the list does not say
};

// The sessions of a list, in its order; empty when the file is missing.
inline std::vector<ListedSession> ReadSessionList(const std::string& path) {
    std::vector<ListedSession> sessions;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ListedSession s;
        if (fields >> s.name) {
            fields >> s.room >> s.level;
            sessions.push_back(s);
        }
    }
    return sessions;
}

}  // namespace kova::quality
