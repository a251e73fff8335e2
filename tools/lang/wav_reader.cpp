/*
 * Walks the RIFF chunk list of a WAV file and checks the format chunk for mono 16-bit PCM at a
 * rate the sample bank accepts. It then copies the data chunk's little-endian samples into a
 * MonoSample. The format chunk must come before the data chunk, and reading stops at the first
 * data chunk.
 */
#include "tools/lang/wav_reader.h"

#include <cstring>

#include "engine/patch_format.h"

namespace dvz {

namespace {

// Little-endian read, so callers must leave four bytes at `at`; the top byte is widened before its
// 24-bit shift so it cannot overflow int.
uint32_t u32(std::span<const uint8_t> b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t u16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

constexpr uint16_t formatPcm = 1;
constexpr uint16_t formatExtensible = 0xFFFE;

}  // namespace

bool readMonoWav(std::span<const uint8_t> bytes, MonoSample& out, std::string& error) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    error = "not a WAV file (no RIFF WAVE header)";
    return false;
  }
  bool haveFormat = false;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = u32(bytes, at + 4);
    size_t body = at + 8;
    // Compares against the bytes remaining rather than computing body + size, which could wrap for
    // a huge declared size.
    if (size > bytes.size() - body) {
      if (std::memcmp(bytes.data() + at, "data", 4) != 0) {
        error = "chunk at byte " + std::to_string(at) + " runs past the end of the file";
        return false;
      }
      size = static_cast<uint32_t>(bytes.size() - body);  // a truncated data chunk keeps what is there
    }
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) {
      if (size < 16) {
        error = "format chunk is too short";
        return false;
      }
      uint16_t format = u16(bytes, body), channels = u16(bytes, body + 2), bits = u16(bytes, body + 14);
      int32_t rate = static_cast<int32_t>(u32(bytes, body + 4));
      if (format != formatPcm && format != formatExtensible) {
        error = "format " + std::to_string(format) + " is not PCM; expected mono 16-bit PCM";
        return false;
      }
      if (channels != 1 || bits != 16) {
        error = std::to_string(channels) + " channel(s) of " + std::to_string(bits) + " bits; expected mono 16-bit PCM";
        return false;
      }
      if (!isSampleRecordRate(rate)) {
        error = "sample rate " + std::to_string(rate) + " Hz; expected 11025, 22050 or 44100";
        return false;
      }
      out.rate = rate;
      haveFormat = true;
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      if (!haveFormat) {
        error = "data chunk before the format chunk";
        return false;
      }
      // An odd trailing byte is dropped; a size of 7 gives 3 samples.
      out.samples.resize(size / 2);
      for (size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = static_cast<int16_t>(u16(bytes, body + 2 * i));
      return true;
    }
    // Chunk bodies are padded to even length, so a size of 7 advances 8 bytes past the body.
    at = body + size + (size & 1);
  }
  error = haveFormat ? "no data chunk" : "no format chunk";
  return false;
}

}  // namespace dvz
