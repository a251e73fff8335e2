// A WAV file named by `sample SLOT "FILE.wav"`: read, encoded to GSM 6.10 as
// the compiler stores it, and decoded as the engine's sample bank does.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/gsm_codec.h"
#include "tools/lang/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dvz::MonoSample wav;
  std::string error;
  if (!dvz::readMonoWav(std::span(data, size), wav, error)) return 0;
  std::vector<uint8_t> blocks = dvz::encodeGsm610(wav.samples);
  std::vector<int16_t> pcm;
  // Whole blocks of 320 samples, the last one padded: the decoder must take
  // back every block the encoder wrote.
  if (!dvz::decodeGsm610(blocks, pcm) || pcm.size() != blocks.size() / dvz::gsmBlockBytes * dvz::gsmBlockSamples)
    __builtin_trap();
  return 0;
}
