// Files the programs leave behind: written to a temporary name in the same
// directory and renamed into place, so a failed or interrupted write never
// replaces a good file with a truncated one and leaves no temporary file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace dvz {

class WriteSignals;

// One output, opened before the work that fills it so that a path that
// cannot be written is reported before any time is spent. A symbolic link
// is followed: the file it names is replaced and the link stays. A
// character device or FIFO (also behind a link, as /dev/stdout is) takes
// the bytes as a stream, opened at the first write (opening a FIFO waits
// for a reader). From open() until commit() or destruction an ending signal
// removes the temporary file before it takes its course, and during a
// write a file size limit or a FIFO's reader going away is a write error
// rather than a fatal signal; one open output at a time per program.
// Errors are "FILE: reason".
class OutputFile {
 public:
  OutputFile();
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file, or opens the device; a FIFO is opened at
  // the first write. A replaced file gets `mode` less the umask.
  bool open(const std::string& path, std::string& error, mode_t mode = 0666);
  // Appends; once a write has failed, the output cannot be committed.
  bool write(std::span<const uint8_t> bytes, std::string& error);
  // Flushes the file to disk and renames it over the path; closes a stream.
  bool commit(std::string& error);

 private:
  bool fail(int errnoValue, std::string& error);
  bool openStream(std::string& error);
  void removeTemporary();

  std::string path_;       // the file replaced (links followed), or the stream
  std::string temporary_;  // empty for a stream
  bool isFifo_ = false;
  int fd_ = -1;
  bool failed_ = false;
  mode_t mode_ = 0666;
  std::unique_ptr<WriteSignals> signals_;
};

// Writes the pieces in order through an OutputFile (opened with `mode`).
// On failure: false, error = "FILE: reason".
bool writeFileAtomically(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces,
                         std::string& error, mode_t mode = 0666);

// True with error = "OUTPUT: the output is the input file INPUT (refusing to
// overwrite it)" when output names the same file as one of inputs (device
// and inode after following links, whatever the names). A path where
// nothing is yet, or a character device or FIFO, is never an input: those
// are not replaced, and /dev/stdout may well be the terminal stdin reads.
bool outputIsAnInput(const std::string& output, const std::vector<std::string>& inputs, std::string& error);

constexpr size_t wavHeaderBytes = 44;
// The 44-byte header for frameCount frames of 32-bit float stereo at the
// engine's sample rate. frameCount must not pass maxSongFrames, or the RIFF
// sizes wrap. The frames follow it, interleaved left, right.
std::vector<uint8_t> wavHeader(uint32_t frameCount);

}  // namespace dvz
