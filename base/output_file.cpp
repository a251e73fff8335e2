#include "base/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/patch_format.h"

namespace dvz {
namespace {

void putU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void putU32(std::vector<uint8_t>& out, uint32_t v) {
  putU16(out, static_cast<uint16_t>(v));
  putU16(out, static_cast<uint16_t>(v >> 16));
}
void putTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

bool writeAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces,
                         std::string& error) {
  std::string temp = path + ".partial-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  for (auto piece : pieces) ok = ok && writeAll(fd, piece);
  int savedErrno = errno;
  if (ok && ::fsync(fd) != 0) ok = false, savedErrno = errno;
  if (::fchmod(fd, 0644) != 0 && ok) ok = false, savedErrno = errno;
  if (::close(fd) != 0 && ok) ok = false, savedErrno = errno;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false, savedErrno = errno;
  if (!ok) {
    ::unlink(temp.c_str());
    error = path + ": " + std::strerror(savedErrno);
  }
  return ok;
}

std::vector<uint8_t> wavHeader(uint32_t frameCount) {
  const uint32_t dataBytes = frameCount * 8u;
  std::vector<uint8_t> h;
  h.reserve(wavHeaderBytes);
  putTag(h, "RIFF");
  putU32(h, dataBytes + 36);
  putTag(h, "WAVE");
  putTag(h, "fmt ");
  putU32(h, 16);
  putU16(h, 3);  // IEEE float
  putU16(h, 2);
  putU32(h, sampleRate);
  putU32(h, sampleRate * 8);  // bytes per second
  putU16(h, 8);
  putU16(h, 32);
  putTag(h, "data");
  putU32(h, dataBytes);
  return h;
}

bool writeWavFile(const std::string& path, const float* frames, uint32_t frameCount, std::string& error) {
  std::vector<uint8_t> header = wavHeader(frameCount);
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(frames), size_t{frameCount} * 8u);
  return writeFileAtomically(path, {header, data}, error);
}

}  // namespace dvz
