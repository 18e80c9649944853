#include "common/json.h"

namespace kova {

const Json& MemberOrNull(const Json& object, const std::string& key) {
    static const Json null;
    if (object.is_object()) {
        auto it = object.find(key);
        return it == object.end() ? null : *it;
    }
    if (object.is_null()) return null;
    // Let the library raise its own error for a lookup in a non-object, so
    // the message is the one the library gives everywhere else.
    Json copy = object;
    (void)copy[key];  // throws type_error 305 for every non-object
    return null;
}

}  // namespace kova
