// Where the output writer puts its bytes: files are replaced atomically
// (through symbolic links, which stay), devices and FIFOs are written as
// streams and never replaced, and a signal in the middle of a write leaves
// no temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/output_file.h"
#include "tests/scratch_dir.h"

namespace dvz {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void writeText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

bool write(const fs::path& path, const std::string& text, std::string& error) {
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return writeFileAtomically(path.string(), {bytes}, error);
}

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

int temporaryFiles(const fs::path& dir) {
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    count += entry.path().filename().string().find(".partial-") != std::string::npos;
  return count;
}

TEST(OutputFile, ReplacesFilesAndFollowsLinksWithoutReplacingThem) {
  test::ScratchDir dir("output-paths");
  fs::create_directory(dir / "sub");
  writeText(dir / "kept.wav", "old");
  writeText(dir / "target.wav", "old");
  fs::create_symlink("target.wav", dir / "link.wav");
  fs::create_symlink("sub/new.wav", dir / "dangling.wav");
  fs::create_symlink("sub/hop.wav", dir / "chain.wav");
  fs::create_symlink("../end.wav", dir / "sub" / "hop.wav");  // relative to sub/
  fs::create_symlink(dir / "absolute.wav", dir / "absolute-link.wav");
  fs::create_symlink("sub", dir / "link-to-dir");
  {
    int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = dir.file("socket");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(server);
  }
  const struct {
    const char* path;
    const char* writtenTo;  // nullptr: refused with `error`
    const char* error;
  } cases[] = {
      {"fresh.wav", "fresh.wav", ""},
      {"kept.wav", "kept.wav", ""},
      {"link.wav", "target.wav", ""},
      {"dangling.wav", "sub/new.wav", ""},
      {"chain.wav", "end.wav", ""},
      {"absolute-link.wav", "absolute.wav", ""},
      {"sub", nullptr, "Is a directory"},
      {"link-to-dir", nullptr, "Is a directory"},
      {"socket", nullptr, "not a regular file, character device or FIFO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    bool written = write(dir / c.path, std::string("new for ") + c.path, error);
    if (c.writtenTo) {
      EXPECT_TRUE(written) << error;
      EXPECT_EQ(readText(dir / c.writtenTo), std::string("new for ") + c.path);
      EXPECT_EQ(fs::status(dir / c.writtenTo).permissions(), fs::perms(0666 & ~currentUmask()));
    } else {
      EXPECT_FALSE(written);
      EXPECT_EQ(error, dir.file(c.path) + ": " + c.error);
    }
  }
  // Every link still points where it did.
  EXPECT_EQ(fs::read_symlink(dir / "link.wav"), "target.wav");
  EXPECT_EQ(fs::read_symlink(dir / "dangling.wav"), "sub/new.wav");
  EXPECT_EQ(fs::read_symlink(dir / "chain.wav"), "sub/hop.wav");
  EXPECT_EQ(fs::read_symlink(dir / "sub" / "hop.wav"), "../end.wav");
  EXPECT_EQ(fs::read_symlink(dir / "absolute-link.wav"), dir / "absolute.wav");
  EXPECT_EQ(fs::read_symlink(dir / "link-to-dir"), "sub");
  EXPECT_TRUE(fs::is_socket(dir / "socket"));
  EXPECT_EQ(temporaryFiles(dir.path()), 0);
}

// Reads a FIFO on a thread of its own until its writer closes it. A writer
// that never comes is stood in for when the reader is released, so the
// reader never waits forever.
class FifoReader {
 public:
  explicit FifoReader(const fs::path& fifo) : fifo_(fifo), thread_([this] {
    text_ = readText(fifo_);
    done_ = true;
  }) {}
  std::string release() {
    while (!done_) {
      int standIn = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
      if (standIn >= 0) ::close(standIn);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
    return text_;
  }

 private:
  fs::path fifo_;
  std::string text_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(OutputFile, GivesTheFileItsModeLessTheUmask) {
  test::ScratchDir dir("output-mode");
  const mode_t before = ::umask(027);
  const uint8_t byte = 1;
  std::string error;
  const struct {
    mode_t mode;
    mode_t expected;
  } cases[] = {{0666, 0640}, {0777, 0750}, {0600, 0600}};
  for (const auto& c : cases) {
    const std::string path = dir.file("out" + std::to_string(c.mode));
    EXPECT_TRUE(writeFileAtomically(path, {std::span<const uint8_t>(&byte, 1)}, error, c.mode)) << error;
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(c.expected)) << std::oct << c.mode;
  }
  ::umask(before);
}

TEST(OutputFile, WritesThroughAFifoAndALinkToIt) {
  test::ScratchDir dir("output-fifo");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", dir / "link");
  for (const char* path : {"fifo", "link"}) {
    SCOPED_TRACE(path);
    FifoReader reader(dir / "fifo");
    std::string error;
    const std::string text(100000, 'w');  // more than a pipe holds at once
    EXPECT_TRUE(write(dir / path, text, error)) << error;
    EXPECT_EQ(reader.release(), text);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(temporaryFiles(dir.path()), 0);

  // A reader that goes away is a write error, not a silent death by SIGPIPE.
  std::thread impatientReader([&] {
    int fd = ::open(dir.file("fifo").c_str(), O_RDONLY);
    char some[16];
    (void)!::read(fd, some, sizeof some);
    ::close(fd);
  });
  std::string error;
  EXPECT_FALSE(write(dir / "fifo", std::string(1 << 20, 'w'), error));
  impatientReader.join();
  EXPECT_EQ(error, dir.file("fifo") + ": Broken pipe");
}

TEST(OutputFile, WritesThroughCharacterDevices) {
  test::ScratchDir dir("output-device");
  // Nodes of their own, so that a writer that replaced them would harm no one.
  if (mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      mknod(dir.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "device nodes cannot be made here: " << std::strerror(errno);
  fs::create_symlink("null", dir / "link-to-null");
  std::string error;
  EXPECT_TRUE(write(dir / "null", "into nothing", error)) << error;
  EXPECT_TRUE(write(dir / "link-to-null", "into nothing", error)) << error;
  EXPECT_FALSE(write(dir / "full", "no room", error));
  EXPECT_EQ(error, dir.file("full") + ": No space left on device");
  for (const char* node : {"null", "full"}) EXPECT_TRUE(fs::is_character_file(dir / node)) << node;
  EXPECT_TRUE(fs::is_symlink(dir / "link-to-null"));
  EXPECT_EQ(temporaryFiles(dir.path()), 0);
}

// A signal that ends the program in the middle of a write removes the
// temporary file, then takes its course through the action it had before
// (the player's terminal restorer, say). The writer is stopped while its
// temporary file exists, so the signal surely arrives mid-write.
TEST(OutputFile, ASignalMidWriteRemovesTheTemporaryFile) {
  test::ScratchDir dir("output-signal");
  const fs::path output = dir / "out.wav";
  writeText(output, "old");
  bool caught = false;
  for (size_t megabytes = 32; !caught && megabytes <= 512; megabytes *= 2) {
    int earlierHandlerRan[2];
    ASSERT_EQ(pipe(earlierHandlerRan), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      static int reportTo = earlierHandlerRan[1];
      struct sigaction earlier {};
      earlier.sa_handler = [](int signal) {
        (void)!::write(reportTo, "x", 1);
        ::raise(signal);
      };
      earlier.sa_flags = SA_RESETHAND;
      sigaction(SIGTERM, &earlier, nullptr);
      std::string error;
      write(output, std::string(megabytes << 20, 'w'), error);
      _exit(0);
    }
    close(earlierHandlerRan[1]);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (temporaryFiles(dir.path()) == 0) continue;
      kill(child, SIGSTOP);
      // Stopped: if its temporary file is still there, the write is still going on.
      caught = temporaryFiles(dir.path()) > 0;
      kill(child, SIGTERM);
      kill(child, SIGCONT);
      waitpid(child, &status, 0);
      break;
    }
    char report = 0;
    bool earlierRan = read(earlierHandlerRan[0], &report, 1) == 1;
    close(earlierHandlerRan[0]);
    if (!caught) continue;  // the write was quicker than the look: try a longer one
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(earlierRan);
  }
  ASSERT_TRUE(caught) << "no write was seen in progress";
  EXPECT_EQ(temporaryFiles(dir.path()), 0);
  EXPECT_EQ(readText(output), "old");
}

// An output opened and given up (the render failed) leaves the earlier
// file and no temporary one; a directory that is not there fails at open,
// before any work.
TEST(OutputFile, IsCreatedAtOpenAndRemovedUnlessCommitted) {
  test::ScratchDir dir("output-object");
  writeText(dir / "kept.wav", "old");
  std::string error;
  {
    OutputFile output;
    ASSERT_TRUE(output.open(dir.file("kept.wav"), error)) << error;
    EXPECT_EQ(temporaryFiles(dir.path()), 1);
    const std::string text = "half";
    EXPECT_TRUE(output.write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, error)) << error;
  }
  EXPECT_EQ(readText(dir / "kept.wav"), "old");
  EXPECT_EQ(temporaryFiles(dir.path()), 0);

  OutputFile missing;
  EXPECT_FALSE(missing.open(dir.file("missing/x.wav"), error));
  EXPECT_EQ(error, dir.file("missing/x.wav") + ": No such file or directory");
}

// Names are not compared, files are; streams and paths where nothing is yet
// are never inputs.
TEST(OutputFile, AnOutputIsAnInputWhenItIsTheSameFile) {
  test::ScratchDir dir("output-input");
  writeText(dir / "song.dvs", "source");
  writeText(dir / "other.dvs", "source");
  fs::create_hard_link(dir / "song.dvs", dir / "hard.dvs");
  fs::create_symlink("song.dvs", dir / "soft.dvs");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const struct {
    std::string output, input;
    bool refused;
  } cases[] = {
      {dir.file("song.dvs"), dir.file("song.dvs"), true},
      {dir.file("hard.dvs"), dir.file("song.dvs"), true},
      {dir.file("soft.dvs"), dir.file("song.dvs"), true},
      {dir.file("song.dvs"), dir.file("soft.dvs"), true},
      {(dir.path() / "." / "song.dvs").string(), dir.file("song.dvs"), true},
      {dir.file("other.dvs"), dir.file("song.dvs"), false},
      {dir.file("new.dvz"), dir.file("song.dvs"), false},
      {dir.file("new.dvz"), dir.file("new.dvz"), false},
      {dir.file("fifo"), dir.file("fifo"), false},
      {"/dev/null", "/dev/null", false},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(outputIsAnInput(c.output, {dir.file("unrelated"), c.input}, error), c.refused) << c.output << " " << c.input;
    EXPECT_EQ(error, c.refused ? c.output + ": the output is the input file " + c.input + " (refusing to overwrite it)" : "");
  }
}

}  // namespace
}  // namespace dvz
