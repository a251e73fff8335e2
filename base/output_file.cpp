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

}  // namespace

// While an output is open an ending signal removes the temporary file
// first; while a write runs, a file size limit or a FIFO's reader going away
// makes write() fail (EFBIG, EPIPE) with a message instead of killing the
// program. Only then: the same signals sent while a long render runs still
// end the program. Signals the program ignores stay ignored.
class WriteSignals {
 public:
  WriteSignals() {
    for (size_t i = 0; i < std::size(endingSignals); ++i) {
      ::sigaction(endingSignals[i], nullptr, &actionsBeforeWrite[i]);
      setAction(i, removeTemporaryAndPassOn);
    }
  }
  ~WriteSignals() {
    for (size_t i = 0; i < std::size(endingSignals); ++i) ::sigaction(endingSignals[i], &actionsBeforeWrite[i], nullptr);
  }
  void writing(bool on) {
    for (size_t i = 0; i < std::size(endingSignals); ++i)
      if (reportsFailedWrite(endingSignals[i])) setAction(i, on ? SIG_IGN : removeTemporaryAndPassOn);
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

 private:
  static void setAction(size_t i, void (*handler)(int)) {
    if (ignored(actionsBeforeWrite[i])) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(endingSignals[i], &action, nullptr);
  }
};

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  removeTemporary();
}

void OutputFile::removeTemporary() {
  if (temporary_.empty()) return;
  ::unlink(temporary_.c_str());
  temporary_.clear();
  signals_->temporaryGone();
}

bool OutputFile::fail(int errnoValue, std::string& error) {
  failed_ = true;
  error = path_ + ": " + std::strerror(errnoValue);
  return false;
}

bool OutputFile::open(const std::string& path, std::string& error, mode_t mode) {
  mode_ = mode;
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
  signals_ = std::make_unique<WriteSignals>();
  if (S_ISFIFO(info.st_mode)) {
    // Opened at the first write: opening waits for a reader, and a FIFO that
    // exists can always be opened, so waiting here would only hold back the
    // program's other checks and messages (and a reader started after them).
    isFifo_ = true;
    path_ = path;
    return true;
  }
  if (S_ISCHR(info.st_mode)) {
    path_ = path;
    return openStream(error);
  }
  path_ = followLinks(path);
  temporary_ = path_ + ".partial-XXXXXX";
  fd_ = signals_->makeTemporary(temporary_);
  if (fd_ < 0) {
    temporary_.clear();
    return fail(errno, error);
  }
  return true;
}

bool OutputFile::openStream(std::string& error) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  return fd_ >= 0 || fail(errno, error);
}

bool OutputFile::write(std::span<const uint8_t> bytes, std::string& error) {
  if (failed_ || !signals_) return fail(EBADF, error);
  if (fd_ < 0 && isFifo_ && !openStream(error)) return false;
  signals_->writing(true);
  const bool written = writeAll(fd_, bytes);
  const int writeErrno = errno;
  signals_->writing(false);
  return written || fail(writeErrno, error);
}

bool OutputFile::commit(std::string& error) {
  if (failed_ || !signals_) return fail(EBADF, error);
  if (fd_ < 0 && isFifo_ && !openStream(error)) return false;
  bool ok = true;
  int savedErrno = 0;
  if (!temporary_.empty()) {
    if (::fsync(fd_) != 0) ok = false, savedErrno = errno;
    // mkstemp made it 0600; the file gets what open() would have given it.
    const mode_t umask = ::umask(0);
    ::umask(umask);
    if (::fchmod(fd_, mode_ & ~umask) != 0 && ok) ok = false, savedErrno = errno;
  }
  if (::close(fd_) != 0 && ok) ok = false, savedErrno = errno;
  fd_ = -1;
  if (ok && !temporary_.empty()) {
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
      ok = false, savedErrno = errno;
    } else {
      temporary_.clear();
      signals_->temporaryGone();
    }
  }
  removeTemporary();
  signals_.reset();  // the signals' earlier actions again
  return ok || fail(savedErrno, error);
}

bool writeFileAtomically(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces,
                         std::string& error, mode_t mode) {
  OutputFile file;
  if (!file.open(path, error, mode)) return false;
  for (auto piece : pieces)
    if (!file.write(piece, error)) return false;
  return file.commit(error);
}

bool outputIsAnInput(const std::string& output, const std::vector<std::string>& inputs, std::string& error) {
  struct stat out;
  if (::stat(output.c_str(), &out) != 0 || S_ISCHR(out.st_mode) || S_ISFIFO(out.st_mode)) return false;
  for (const std::string& input : inputs) {
    struct stat in;
    if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      error = output + ": the output is the input file " + input + " (refusing to overwrite it)";
      return true;
    }
  }
  return false;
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

}  // namespace dvz
