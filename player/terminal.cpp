#include "player/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "base/ending_signals.h"

namespace dvz {
namespace {

constexpr unsigned char escapeByte = 0x1b;

// A signal handler can reach nothing else: the terminal as it was before,
// for the one EscapeKey that changed it.
int savedFd = -1;
termios savedMode;
struct sigaction previousActions[std::size(endingSignals)];

void restoreTerminalAndDie(int signal) {
  tcsetattr(savedFd, TCSANOW, &savedMode);
  // SA_RESETHAND has put the default action back; the signal is delivered
  // again as soon as this handler returns (a crash's fault happens again).
  raise(signal);
}

}  // namespace

EscapeKey::EscapeKey(int fd, bool alsoQ) : fd_(fd), alsoQ_(alsoQ) {
  termios mode;
  if (savedFd >= 0 || !isatty(fd) || tcgetattr(fd, &mode) != 0) return;
  savedMode = mode;
  savedFd = fd;
  struct sigaction action {};
  action.sa_handler = restoreTerminalAndDie;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(endingSignals); ++i) {
    sigaction(endingSignals[i], nullptr, &previousActions[i]);
    // A signal the program was told to ignore (nohup) stays ignored.
    bool ignored = !(previousActions[i].sa_flags & SA_SIGINFO) && previousActions[i].sa_handler == SIG_IGN;
    if (!ignored) sigaction(endingSignals[i], &action, nullptr);
  }

  mode.c_lflag &= ~(ICANON | ECHO);
  mode.c_cc[VMIN] = 0;  // reads return at once with what has been typed
  mode.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &mode);
  watching_ = true;
}

EscapeKey::~EscapeKey() {
  if (!watching_) return;
  tcsetattr(fd_, TCSANOW, &savedMode);
  for (size_t i = 0; i < std::size(endingSignals); ++i) sigaction(endingSignals[i], &previousActions[i], nullptr);
  savedFd = -1;
}

bool EscapeKey::pressed() {
  if (!watching_) return false;
  bool escape = false;
  unsigned char keys[64];
  for (;;) {
    ssize_t count = read(fd_, keys, sizeof keys);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return escape;
    // Escape alone is a lone 0x1b; a key that sends a sequence puts more
    // bytes right behind it in the same read.
    for (ssize_t i = 0; i < count; ++i) {
      if (alsoQ_ && (keys[i] == 'q' || keys[i] == 'Q')) escape = true;
      if (keys[i] != escapeByte) continue;
      if (i + 1 == count || keys[i + 1] == escapeByte) escape = true;
    }
  }
}

}  // namespace dvz
