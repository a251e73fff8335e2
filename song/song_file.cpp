// The song file container. Every field is little-endian and every length is
// checked against the bytes that remain before it is used, so a truncated or
// damaged file gives one line naming the offset instead of a wild read. A
// CRC-32 over everything before it catches damage that keeps the sizes
// plausible.
#include "song/song_file.h"

#include <array>

#include "base/output_file.h"
#include "base/read_file.h"

namespace dvz {
namespace {

// The first four bytes of every file; parseSongFile rejects anything that does not begin with them
// before reading any other field.
constexpr std::array<uint8_t, 4> magic = {'D', 'V', 'Z', 'S'};
// Written right after the magic; parseSongFile refuses any other value, so a change to the layout
// needs a new number here.
constexpr uint32_t formatVersion = 1;

// CRC-32 as in zlib and PNG (reflected polynomial 0xEDB88320).
constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Entry i is the CRC of the single byte i: shifted right eight times, XORing the polynomial
    // whenever a 1 bit falls out. Built at compile time.
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr auto crcTable = makeCrcTable();

// Each byte indexes the table with the low byte of the running value, which then shifts right by
// 8; starting from all ones and inverting at the end gives the standard value, e.g. the nine ASCII
// bytes "123456789" give 0xCBF43926.
uint32_t crc32(std::span<const uint8_t> bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : bytes) c = crcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Little-endian: 0x01020304 is pushed as 04 03 02 01.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A 32-bit byte count followed by the raw bytes, with no terminator; readText reads it back.
void putText(std::vector<uint8_t>& out, const std::string& text) {
  putU32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Reads fields front to back; the first failure keeps its message and every
// later read fails quietly, so the caller checks once at the end of a group.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t offset() const { return offset_; }
  size_t remaining() const { return bytes_.size() - offset_; }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  // Only the first message is kept. `at` is the offset reported, which can lie before offset_,
  // e.g. at the start of a count whose data runs past the end.
  void fail(size_t at, const std::string& message) {
    if (error_.empty()) error_ = "byte " + std::to_string(at) + ": " + message;
  }

  // On failure this returns 0 and leaves offset_ where it was, so every later read also fails
  // quietly.
  uint32_t u32(const char* what) {
    if (failed()) return 0;
    if (remaining() < 4) {
      fail(offset_, std::string(what) + " is cut off (the file ends after " + std::to_string(bytes_.size()) +
                        " bytes)");
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes_[offset_ + i]) << (8 * i);
    offset_ += 4;
    return v;
  }

  // count elements of elementSize bytes, preceded by their count at countOffset.
  std::span<const uint8_t> block(const char* what, uint64_t count, uint64_t elementSize, size_t countOffset) {
    if (failed()) return {};
    // Counts come from 32-bit fields and element sizes here are 1 or 2, so the product fits in 64
    // bits before it is compared with what is left.
    uint64_t size = count * elementSize;
    if (size > remaining()) {
      fail(countOffset, std::string(what) + " of " + std::to_string(size) + " bytes runs past the end of the file (" +
                            std::to_string(remaining()) + " bytes left)");
      return {};
    }
    auto result = bytes_.subspan(offset_, size);
    offset_ += size;
    return result;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t offset_ = 0;
  std::string error_;
};

std::string readText(Reader& reader, const char* what) {
  // Taken before the length is read, so an overlong text is reported at its length field; if the
  // length read fails, the block read fails quietly and the text is empty.
  size_t at = reader.offset();
  uint32_t length = reader.u32((std::string(what) + " length").c_str());
  auto bytes = reader.block(what, length, 1, at);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::vector<uint8_t> serializeSongFile(const SongFile& file) {
  // The order of fields here must match parseSongFile's reads exactly: magic, version, title,
  // author, three indices, patch words, song bytes, checksum.
  std::vector<uint8_t> out(magic.begin(), magic.end());
  putU32(out, formatVersion);
  putText(out, file.title);
  putText(out, file.author);
  putU32(out, file.indices.monoStart);
  putU32(out, file.indices.stereoStart);
  putU32(out, file.indices.constEnd);
  putU32(out, static_cast<uint32_t>(file.patch.size()));
  for (uint16_t word : file.patch) {
    out.push_back(static_cast<uint8_t>(word));
    out.push_back(static_cast<uint8_t>(word >> 8));
  }
  putU32(out, static_cast<uint32_t>(file.song.size()));
  out.insert(out.end(), file.song.begin(), file.song.end());
  // The CRC covers every byte written so far, from the magic through the song stream;
  // parseSongFile recomputes it over the same span.
  putU32(out, crc32(out));
  return out;
}

bool parseSongFile(std::span<const uint8_t> bytes, SongFile& out, std::string& error) {
  // Checked before the Reader starts, so a file of another kind gets this specific message instead
  // of a complaint about some later field.
  if (bytes.size() < magic.size() || !std::equal(magic.begin(), magic.end(), bytes.begin())) {
    error = "byte 0: not a song file (it does not begin with \"DVZS\")";
    return false;
  }
  Reader reader(bytes);
  // Consumes the magic through the Reader, so every later offset is counted from the start of the
  // file.
  reader.block("magic", magic.size(), 1, 0);
  size_t versionAt = reader.offset();
  uint32_t version = reader.u32("version");
  if (!reader.failed() && version != formatVersion) {
    reader.fail(versionAt, "song file version " + std::to_string(version) + " is not supported (this tool reads " +
                               std::to_string(formatVersion) + ")");
  }
  // Filled into a local and moved into out only at the end, so out is left untouched on any
  // failure.
  SongFile file;
  file.title = readText(reader, "title");
  file.author = readText(reader, "author");
  file.indices.monoStart = reader.u32("monoStart");
  file.indices.stereoStart = reader.u32("stereoStart");
  file.indices.constEnd = reader.u32("constEnd");
  size_t patchAt = reader.offset();
  uint32_t patchWords = reader.u32("patch word count");
  auto patch = reader.block("patch stream", patchWords, 2, patchAt);
  size_t songAt = reader.offset();
  uint32_t songBytes = reader.u32("song byte count");
  auto song = reader.block("song stream", songBytes, 1, songAt);
  size_t checksumAt = reader.offset();
  uint32_t storedChecksum = reader.u32("checksum");
  // The checksum must be the last thing in the file; any trailing bytes are an error.
  if (!reader.failed() && reader.remaining() != 0) {
    reader.fail(reader.offset(), std::to_string(reader.remaining()) + " unexpected bytes after the checksum");
  }
  if (!reader.failed()) {
    // Checked only after every size has passed, so the CRC span ends exactly where the stored
    // checksum begins.
    uint32_t actual = crc32(bytes.first(checksumAt));
    if (actual != storedChecksum) reader.fail(checksumAt, "checksum does not match the contents (the file is damaged)");
  }
  if (reader.failed()) {
    error = reader.error();
    return false;
  }
  file.patch.resize(patchWords);
  // Each word is rebuilt low byte first, mirroring serializeSongFile; the patch span holds exactly
  // 2 * patchWords bytes.
  for (size_t i = 0; i < patchWords; ++i) file.patch[i] = static_cast<uint16_t>(patch[2 * i] | patch[2 * i + 1] << 8);
  file.song.assign(song.begin(), song.end());
  out = std::move(file);
  return true;
}

bool loadSongFile(const std::string& path, SongFile& out, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readLimitedInputFile(path, bytes, error, maxSongFileBytes, "a song file")) return false;
  // Parse errors get the path put in front; errors from reading are returned as
  // readLimitedInputFile set them.
  if (!parseSongFile(bytes, out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool saveSongFile(const std::string& path, const SongFile& file, std::string& error) {
  std::vector<uint8_t> bytes = serializeSongFile(file);
  // The whole file is serialised into one buffer and handed over as a single span.
  return writeFileAtomically(path, {std::span<const uint8_t>(bytes)}, error);
}

}  // namespace dvz
