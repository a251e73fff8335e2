// Speech: espeak-ng plus the resampler, per word spoken. The render thread
// waits this long on a SpeechSample node's first tick.
#include <benchmark/benchmark.h>

#include "platform/speech.h"

namespace {

// Ten words in the markup a song carries.
constexpr const char* sentence =
    "<lang langid=\"409\">the quick brown fox jumps over the lazy sleeping dog</lang>";
constexpr int sentenceWords = 10;

void BM_SpeechPerWord(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dvz::speakMarkup(sentence));
  state.SetItemsProcessed(state.iterations() * sentenceWords);
}

void BM_SpeechOneWord(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dvz::speakMarkup("<lang langid=\"409\">yeah</lang>"));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SpeechPerWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpeechOneWord)->Unit(benchmark::kMillisecond);

}  // namespace
