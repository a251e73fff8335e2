// Files the programs leave behind: written to a temporary name in the same
// directory and renamed into place, so a failed or interrupted write never
// replaces a good file with a truncated one and leaves no temporary file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dvz {

// Writes the pieces in order. A symbolic link is followed: the file it
// names is replaced and the link stays. A character device or FIFO (also
// behind a link, as /dev/stdout is) takes the bytes as a stream; opening a
// FIFO waits for a reader. While the write runs, a file size limit is a write
// error rather than a fatal signal, and an ending signal removes the
// temporary file before it takes its course; one write at a time per program.
// A replaced file gets `mode` less the umask. On failure: false,
// error = "FILE: reason".
bool writeFileAtomically(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces,
                         std::string& error, mode_t mode = 0666);

constexpr size_t wavHeaderBytes = 44;
// The 44-byte header for frameCount frames of 32-bit float stereo at the
// engine's sample rate. frameCount must not pass maxSongFrames, or the RIFF
// sizes wrap.
std::vector<uint8_t> wavHeader(uint32_t frameCount);
// The header, then the first frameCount frames (interleaved left, right).
bool writeWavFile(const std::string& path, const float* frames, uint32_t frameCount, std::string& error);

}  // namespace dvz
