// What the sample banks cost at song start: GSM decoding and resampling of
// a song sample (reported per second of sample), and the DLS scan (per MiB
// of file).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/sample_banks.h"
#include "platform/gsm_codec.h"

namespace {

using namespace dvz;

// One second of sound at `rate` as one sample record in slot 0, then the end word.
std::vector<uint16_t> oneSecondRecord(int32_t rate) {
  std::vector<int16_t> pcm(static_cast<size_t>(rate));
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(8000 * std::sin(0.05 * static_cast<double>(i)));
  std::vector<uint8_t> blocks = encodeGsm610(pcm);
  if (blocks.size() % 2) blocks.push_back(0);
  auto size = static_cast<uint32_t>(blocks.size());
  std::vector<uint16_t> words = {0, static_cast<uint16_t>(rate), static_cast<uint16_t>(rate >> 16), 0, 0,
                                 static_cast<uint16_t>(size), static_cast<uint16_t>(size >> 16)};
  size_t at = words.size();
  words.resize(at + blocks.size() / 2);
  std::memcpy(words.data() + at, blocks.data(), blocks.size());
  words.push_back(sampleBlockEnd);
  return words;
}

void BM_GsmSampleLoadPerSecondOfSample(benchmark::State& state) {
  const auto rate = static_cast<int32_t>(state.range(0));
  std::vector<uint16_t> record = oneSecondRecord(rate);
  for (auto _ : state) {
    Engine engine;
    benchmark::DoNotOptimize(loadSongSamples(engine, record.data()));
    benchmark::DoNotOptimize(engine.sampleSlots[0]);
  }
  state.SetLabel("per second of sample");
}
BENCHMARK(BM_GsmSampleLoadPerSecondOfSample)->Arg(11025)->Arg(22050)->Arg(44100)->Unit(benchmark::kMicrosecond);

// 1 MiB with a "data" chunk of 4 KiB every 8 KiB.
void BM_DlsScanPerMiB(benchmark::State& state) {
  std::vector<uint8_t> file(1 << 20, 0x11);
  for (size_t at = 0; at + 8192 <= file.size(); at += 8192) {
    std::memcpy(&file[at], "data\x00\x10\x00\x00", 8);
  }
  for (auto _ : state) {
    Engine engine;
    loadDlsWaves(engine, file);
    benchmark::DoNotOptimize(engine.waveFrames[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_DlsScanPerMiB)->Unit(benchmark::kMicrosecond);

}  // namespace
