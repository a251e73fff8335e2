/*
 * Reads a file whole, or up to a cap, by growing a byte vector chunk by chunk, and turns open and
 * read failures into one-line messages. readLimitedInputFile reads one byte past its limit, so a
 * file of exactly the limit passes and anything longer is refused.
 */
#include "base/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dvz {

bool readInputFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error, size_t maxBytes) {
  bytes.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // Chunks rather than the size from stat: pipes and FIFOs have none.
  constexpr size_t chunk = size_t{1} << 16;
  while (bytes.size() < maxBytes) {
    size_t have = bytes.size();
    // Each pass adds at most 64 KiB and never goes past maxBytes: with maxBytes 100000 the vector
    // grows to 65536, then to 100000.
    bytes.resize(have + std::min(chunk, maxBytes - have));
    ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) {
      // The unread tail is dropped before the read is retried.
      bytes.resize(have);
      continue;
    }
    if (got < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      bytes.clear();
      return false;
    }
    bytes.resize(have + static_cast<size_t>(got));
    if (got == 0) break;
  }
  ::close(fd);
  return true;
}

bool readLimitedInputFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error, size_t limit,
                          const std::string& what) {
  if (!readInputFile(path, bytes, error, limit + 1)) return false;
  if (bytes.size() <= limit) return true;
  bytes.clear();
  error = "cannot read " + path + ": more than " + std::to_string(limit) + " bytes, the most " + what + " may have";
  return false;
}

}  // namespace dvz
