// Reading an input file whole. Every program reads through here, so that a
// directory, a missing file or a read error is one line with the system's
// reason instead of an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace dvz {

// Reads at most maxBytes bytes; the rest of a longer file stays unread. On
// failure: false, bytes empty, error = "cannot open FILE: reason" or
// "cannot read FILE: reason" (e.g. "cannot read songs: Is a directory").
bool readInputFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                   size_t maxBytes = std::numeric_limits<size_t>::max());

// Reads a whole file that may be at most `limit` bytes long and refuses a
// longer one ("cannot read FILE: more than N bytes, the most a song file may
// have"), so that a path such as /dev/zero in a song source cannot take all
// the memory. `what` names the kind of file: "a song file".
bool readLimitedInputFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error, size_t limit,
                          const std::string& what);

}  // namespace dvz
