#pragma once
// A list of spoken sessions (LIST.txt beside them): one session a line,
// "NAME" or "NAME ROOM LEVEL", where ROOM names the kind of room and LEVEL
// how far its noise lies below the speech (dB, "-" for a room of one level),
// so figures can be given per room and per noise level. Read by the
// segmentation quality tool and by the test that holds its floors.
#include <fstream>
#include <optional>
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

// The groups a listed session's figures are added to besides its list's:
// its room, its noise level and its room at that level. A room of one level
// only is no noise level of its own (level empty). Null for a list without
// rooms.
struct SessionGroups {
    std::string room, level, both;
};

inline std::optional<SessionGroups> GroupsOf(const ListedSession& s) {
    if (s.room.empty()) return std::nullopt;
    if (s.level == "-") return SessionGroups{s.room, "", s.room};
    return SessionGroups{s.room, s.level + " dB below", s.room + " " + s.level};
}

}  // namespace kova::quality
