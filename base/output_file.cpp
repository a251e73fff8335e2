#include "base/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "base/ending_signals.h"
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

// A signal handler can reach nothing else: the temporary file of the write
// in progress, and the actions the signals had before it.
char temporaryPath[PATH_MAX];
volatile sig_atomic_t temporaryExists = 0;
struct sigaction actionsBeforeWrite[std::size(endingSignals)];

void removeTemporaryAndPassOn(int signal) {
  int interruptedErrno = errno;
  if (temporaryExists) ::unlink(temporaryPath);
  temporaryExists = 0;
  for (size_t i = 0; i < std::size(endingSignals); ++i)
    if (endingSignals[i] == signal) ::sigaction(signal, &actionsBeforeWrite[i], nullptr);
  // Blocked while this handler runs, so delivered to the previous action
  // (the default, or the player's terminal restorer) as soon as it returns.
  ::raise(signal);
  errno = interruptedErrno;  // in case the previous action lets the program go on
}

bool reportsFailedWrite(int signal) { return signal == SIGXFSZ || signal == SIGPIPE; }
bool ignored(const struct sigaction& action) { return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN; }

// For the duration of one write: an ending signal removes the temporary file
// first, and a file size limit or a FIFO's reader going away makes write()
// fail (EFBIG, EPIPE) with a message instead of killing the program.
// Signals the program ignores stay ignored.
class WriteSignals {
 public:
  WriteSignals() {
    struct sigaction cleanup {}, ignore {};
    cleanup.sa_handler = removeTemporaryAndPassOn;
    sigemptyset(&cleanup.sa_mask);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < std::size(endingSignals); ++i) {
      ::sigaction(endingSignals[i], nullptr, &actionsBeforeWrite[i]);
      if (!ignored(actionsBeforeWrite[i]))
        ::sigaction(endingSignals[i], reportsFailedWrite(endingSignals[i]) ? &ignore : &cleanup, nullptr);
    }
  }
  ~WriteSignals() {
    for (size_t i = 0; i < std::size(endingSignals); ++i) ::sigaction(endingSignals[i], &actionsBeforeWrite[i], nullptr);
  }
  WriteSignals(const WriteSignals&) = delete;
  WriteSignals& operator=(const WriteSignals&) = delete;

  // mkstemp, with the name made known to the handler before a signal can
  // find the file there (in this thread).
  int makeTemporary(std::string& temp) {
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int signal : endingSignals) sigaddset(&ending, signal);
    ::pthread_sigmask(SIG_BLOCK, &ending, &before);
    int fd = ::mkstemp(temp.data());
    int mkstempErrno = errno;
    if (fd >= 0 && temp.size() < sizeof temporaryPath) {
      std::memcpy(temporaryPath, temp.c_str(), temp.size() + 1);
      temporaryExists = 1;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = mkstempErrno;
    return fd;
  }
  // Called once the temporary file has been renamed or removed.
  void temporaryGone() { temporaryExists = 0; }
};

// The file a symbolic link (or a chain of them) names, existing or not; any
// other path as it is.
std::string followLinks(const std::string& path) {
  std::string target = path;
  char link[PATH_MAX];
  // As many as the kernel follows; a chain that changes under us ends too.
  constexpr int maxLinksFollowed = 40;
  for (int hops = 0; hops < maxLinksFollowed; ++hops) {
    ssize_t length = ::readlink(target.c_str(), link, sizeof link);
    if (length < 0 || static_cast<size_t>(length) == sizeof link) break;
    target = (std::filesystem::path(target).parent_path() / std::string(link, static_cast<size_t>(length))).string();
  }
  return target;
}

bool writeStream(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  bool ok = fd >= 0;
  for (auto piece : pieces) ok = ok && writeAll(fd, piece);
  int savedErrno = errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) ok = false, savedErrno = errno;
  if (!ok) error = path + ": " + std::strerror(savedErrno);
  return ok;
}

bool replaceFile(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces, WriteSignals& signals,
                 mode_t mode, std::string& error) {
  std::string temp = path + ".partial-XXXXXX";
  int fd = signals.makeTemporary(temp);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  for (auto piece : pieces) ok = ok && writeAll(fd, piece);
  int savedErrno = errno;
  if (ok && ::fsync(fd) != 0) ok = false, savedErrno = errno;
  // mkstemp made it 0600; the file gets what open() would have given it.
  mode_t umask = ::umask(0);
  ::umask(umask);
  if (::fchmod(fd, mode & ~umask) != 0 && ok) ok = false, savedErrno = errno;
  if (::close(fd) != 0 && ok) ok = false, savedErrno = errno;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false, savedErrno = errno;
  if (!ok) {
    ::unlink(temp.c_str());
    error = path + ": " + std::strerror(savedErrno);
  }
  signals.temporaryGone();
  return ok;
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces,
                         std::string& error, mode_t mode) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      error = path + ": " + std::strerror(EISDIR);
      return false;
    }
    if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode)) {
      error = path + ": not a regular file, character device or FIFO";
      return false;
    }
  } else if (errno != ENOENT) {
    error = path + ": " + std::strerror(errno);
    return false;
  } else {
    info.st_mode = 0;  // nothing there yet, or a link to nothing
  }
  WriteSignals signals;
  if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) return writeStream(path, pieces, error);
  return replaceFile(followLinks(path), pieces, signals, mode, error);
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
