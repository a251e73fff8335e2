// The Escape key for the progress display. When standard input is a
// terminal, keys are read as they are typed and without echo; the terminal
// is put back as it was on every way out: Ctrl-C, kill, a hang-up, a closed
// pipe, a resource limit and a crash included (every signal in
// base/ending_signals.h).
#pragma once

namespace dvz {

class EscapeKey {
 public:
  // Changes nothing when fd is not a terminal. With alsoQ, q and Q count as
  // Escape (`duvidize-song play`); the player stops on Escape alone.
  explicit EscapeKey(int fd, bool alsoQ = false);
  ~EscapeKey();
  EscapeKey(const EscapeKey&) = delete;
  EscapeKey& operator=(const EscapeKey&) = delete;

  bool watching() const { return watching_; }
  // True if Escape was pressed since the last call. Keys that send escape
  // sequences (arrows, function keys, Alt combinations) do not count.
  bool pressed();

 private:
  int fd_;
  bool alsoQ_;
  bool watching_ = false;
};

}  // namespace dvz
