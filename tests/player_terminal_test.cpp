// Escape and the terminal, through a pseudo-terminal: the player runs in a
// child whose standard input and output are the terminal's far end, with a
// sound device that never moves, so only Escape or a signal ends the marks.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>

#include "player/terminal.h"
#include "tests/playback/test_song.h"
#include "tests/player_world.h"

namespace dvz {
namespace {

using playertest::readFile;
using playertest::ScriptedWorld;

int playOnTerminal(const SongFile& song, const std::string& output) {
  EscapeKey escapeKey(STDIN_FILENO);
  if (!escapeKey.watching()) return 20;
  ScriptedWorld world;
  world.positions = {0};
  PlayerSystem system = world.system();
  system.writeOut = [](std::string_view text) { (void)!write(STDOUT_FILENO, text.data(), text.size()); };
  system.sleep = [](uint32_t ms) { usleep(std::min<uint32_t>(ms, 20) * 1000); };
  system.escapePressed = [&] { return escapeKey.pressed(); };
  PlayerOptions options;
  options.outputPath = output;
  return playSong(song, options, system);
}

[[noreturn]] void runPlayerOnTerminal(int terminal, int master, const SongFile& song, const std::string& output) {
  close(master);
  rlimit noCore{0, 0};  // the crash cases leave no core file behind
  setrlimit(RLIMIT_CORE, &noCore);
  setsid();
  ioctl(terminal, TIOCSCTTY, 0);
  for (int fd = 0; fd < 3; ++fd) dup2(terminal, fd);
  if (terminal > 2) close(terminal);
  _exit(playOnTerminal(song, output));
}

// Everything the child has written until `until` appears, it exits, or
// the time runs out.
std::string readTerminal(int master, const std::string& until, int timeoutMs) {
  std::string text;
  while (until.empty() || text.find(until) == std::string::npos) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) break;
    char buffer[256];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has gone
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// The child's wait status; a child still running after the timeout is killed.
int waitForExit(pid_t child, int timeoutMs) {
  int status = 0;
  for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; waited += 10) {
    if (waited >= timeoutMs) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the player did not finish";
      break;
    }
    usleep(10 * 1000);
  }
  return status;
}

bool canonicalWithEcho(int terminal) {
  termios mode{};
  tcgetattr(terminal, &mode);
  return (mode.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
}

TEST(PlayerTerminal, EscapeEndsTheMarksAndTheTerminalIsAlwaysRestored) {
  test::ScratchDir dir("terminal");
  SongFile song = testsong::makeArpeggioSong(1.2);
  const int32_t songLength = readSongHeader(song.song).songLength;
  const struct {
    const char* what;
    std::function<void(pid_t, int master)> act;
    int signal;  // 0: the player exits normally with status 0
  } cases[] = {
      {"arrow keys do not count, Escape does",
       [](pid_t child, int master) {
         ASSERT_EQ(write(master, "\x1b[A\x1bOB", 6), 6);
         usleep(400 * 1000);
         EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "an arrow key ended the player";
         ASSERT_EQ(write(master, "\x1b", 1), 1);
       },
       0},
      {"Ctrl-C", [](pid_t, int master) { ASSERT_EQ(write(master, "\x03", 1), 1); }, SIGINT},
      {"kill", [](pid_t child, int) { kill(child, SIGTERM); }, SIGTERM},
      {"hang-up", [](pid_t child, int) { kill(child, SIGHUP); }, SIGHUP},
      {"file size limit", [](pid_t child, int) { kill(child, SIGXFSZ); }, SIGXFSZ},
      {"crash", [](pid_t child, int) { kill(child, SIGSEGV); }, SIGSEGV},
      {"abort", [](pid_t child, int) { kill(child, SIGABRT); }, SIGABRT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string output = (dir / "exemusic.wav").string();
    std::filesystem::remove(output);
    int master = -1, terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(canonicalWithEcho(terminal));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) runPlayerOnTerminal(terminal, master, song, output);

    std::string shown = readTerminal(master, "PlayPos: ", 10000);
    ASSERT_NE(shown.find("PlayPos: "), std::string::npos) << shown;
    EXPECT_FALSE(canonicalWithEcho(terminal)) << "keys are read as typed, without echo";
    c.act(child, master);
    int status = waitForExit(child, 10000);
    shown += readTerminal(master, "", 100);

    EXPECT_TRUE(canonicalWithEcho(terminal)) << "terminal left changed";
    if (c.signal == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      // The device never moved: no marks, the line feed, the levels line,
      // and no echo of the keys.
      const size_t marksEnd = shown.find("PlayPos: \r\n");
      ASSERT_NE(marksEnd, std::string::npos) << shown;
      const std::string levels = shown.substr(marksEnd + 11);
      EXPECT_TRUE(levels.starts_with("peak ") && levels.find_first_of("\x1b\r\n") == levels.size() - 2 &&
                  levels.ends_with("\r\n"))
          << shown;
      EXPECT_EQ(readFile(output).size(), 44u + 8u * static_cast<uint32_t>(songLength));
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    }
    close(master);
    close(terminal);
  }
}

TEST(PlayerTerminal, QStopsOnlyWhenAskedFor) {
  // The player stops on Escape alone; `duvidize-song play` also on q.
  const struct {
    bool alsoQ;
    const char* typed;
    bool pressed;
  } cases[] = {{false, "q", false}, {false, "\x1b", true}, {true, "q", true}, {true, "Q", true},
               {true, "x", false},  {true, "\x1b", true},  {true, "\x1b[A", false}};
  for (const auto& c : cases) {
    int master = -1, terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    {
      EscapeKey keys(terminal, c.alsoQ);
      ASSERT_TRUE(keys.watching());
      const size_t length = std::strlen(c.typed);
      ASSERT_EQ(write(master, c.typed, length), static_cast<ssize_t>(length));
      pollfd p{terminal, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 2000), 1);
      EXPECT_EQ(keys.pressed(), c.pressed) << c.alsoQ << " " << c.typed;
    }
    close(master);
    close(terminal);
  }
}

}  // namespace
}  // namespace dvz
