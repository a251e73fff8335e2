#include "engine/sample_banks.h"

#include <algorithm>
#include <cstring>

#include "platform/gsm_codec.h"

namespace dvz {
namespace {

// The values below are exact in any rounding mode (16-bit integers, weights
// that are multiples of 1/4, division by a power of two), so the banks come
// out the same whichever thread mode synthInit runs in.
void fillSlot(Engine& engine, uint32_t slot, const std::vector<int16_t>& pcm, uint32_t factor) {
  uint32_t pcmBytes = static_cast<uint32_t>(pcm.size() * sizeof(int16_t));
  uint32_t length = factor * pcmBytes / 2;
  auto* block = static_cast<StereoPair*>(allocBlock(engine, (size_t{length} + 1) * sizeof(StereoPair)));
  block[0] = splat(static_cast<double>(length));
  StereoPair* frames = block + 1;
  uint32_t count = length / factor;
  for (uint32_t i = 0; i < count; ++i) {
    StereoPair cur = splat(pcm[i]);
    StereoPair next = i + 1 < count ? splat(pcm[i + 1]) : cur;  // the last sample is held
    StereoPair weight = splat(0.0);
    for (uint32_t k = 0; k < factor; ++k) {
      frames[i * factor + k] = ((next - cur) * weight + cur) / K[13];
      weight = weight + K[7] / splat(static_cast<double>(factor));
    }
  }
  engine.sampleSlots[slot] = block;
}

}  // namespace

std::vector<std::string> loadSongSamples(Engine& engine, const uint16_t* records) {
  std::vector<std::string> problems;
  const uint16_t* record = records;
  while (record[0] != sampleBlockEnd) {
    uint32_t slot = record[0];
    int32_t rate = static_cast<int32_t>(patchDword(record, 1));
    int32_t size = static_cast<int32_t>(patchDword(record, 5));  // the average-bytes field between is not needed
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(record + 7), static_cast<size_t>(size));
    record += 7 + (static_cast<uint32_t>(size) + 1) / 2;

    std::vector<int16_t> pcm;
    std::string reason;
    if (!isSampleRecordRate(rate))
      reason = "its rate " + std::to_string(rate) + " Hz is not 11025, 22050 or 44100";
    else if (data.size() < gsmBlockBytes)
      reason = "its " + std::to_string(data.size()) + " bytes hold no whole 65-byte GSM block";
    else if (!decodeGsm610(data, pcm))
      reason = "the GSM decoder refused it";
    if (!reason.empty()) {
      // An empty slot still has its length pair, so a player reads length 0.
      engine.sampleSlots[slot] = static_cast<StereoPair*>(allocBlock(engine, sizeof(StereoPair)));
      problems.push_back("sample slot " + std::to_string(slot) + " cannot be decoded (" + reason + "); it stays silent");
      continue;
    }
    fillSlot(engine, slot, pcm, sampleRate / static_cast<uint32_t>(rate));
  }
  return problems;
}

std::vector<DlsDataChunk> scanDlsDataChunks(std::span<const uint8_t> file) {
  const uint8_t* bytes = file.data();
  const size_t size = std::min(file.size(), dlsReadLimit);
  std::vector<DlsDataChunk> chunks;
  // After a chunk the loop's step skips the byte after its last sample, so a
  // "data" that starts right there is not seen.
  for (size_t at = 0; at < size && chunks.size() < static_cast<size_t>(dlsWaveCount); ++at) {
    if (size - at < 8 || std::memcmp(bytes + at, "data", 4) != 0) continue;  // a match needs its byte count
    uint32_t chunkBytes;
    std::memcpy(&chunkBytes, bytes + at + 4, 4);
    at += 8;
    // A chunk that runs past the bytes read is cut there, never read beyond.
    bool whole = chunkBytes <= size - at;
    size_t samples = whole ? chunkBytes / 2 : (size - at) / 2;
    uint32_t length = whole ? chunkBytes : static_cast<uint32_t>(2 * samples);
    chunks.push_back({at, length, samples});
    at += 2 * samples;
  }
  return chunks;
}

void loadDlsWaves(Engine& engine, std::span<const uint8_t> file) {
  int wave = 0;
  for (const DlsDataChunk& chunk : scanDlsDataChunks(file)) {
    auto* frames = static_cast<StereoPair*>(allocBlock(engine, size_t{chunk.length} * sizeof(StereoPair)));
    for (size_t s = 0; s < chunk.samples; ++s) {
      int16_t sample;
      std::memcpy(&sample, file.data() + chunk.sampleOffset + 2 * s, 2);
      StereoPair value = splat(sample) / K[13];
      frames[2 * s] = value;
      frames[2 * s + 1] = value;
    }
    engine.waveLengths[wave] = chunk.length;
    engine.waveFrames[wave] = frames;
    ++wave;
  }
}

}  // namespace dvz
