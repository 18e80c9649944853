#pragma once
// Replacing a file's whole content so that a reader (or a crash, or a
// process killed mid-write) only ever sees the old file or the new one:
// the text goes to a new file beside it, then a rename puts it in place.
// The new file has a name of its own (random, so writers never share one),
// is created exclusively and never through a link, carries the old file's
// mode from its creation on (a temporary copy of a 0600 file is never
// readable by others) and its owner and group; a replacement whose owner
// or mode cannot be kept is refused. It is removed on every failure.
// Windows: the text's line ends become CR LF, as a file written in text
// mode gets; the replacement has the folder's access rules (mode and owner
// are POSIX's).
//
// Any thread; writers of one file serialise through a FileLock.
#include <string>

namespace kova::platform {

// false, with the reason, when target was left as it was.
bool ReplaceFileContent(const std::string& target, const std::string& text, std::string& reason);

}  // namespace kova::platform
