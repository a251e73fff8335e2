// Both directions go through libgsm with its WAV #49 packing, in which the
// first frame of a block takes 32.5 bytes and the second starts in the
// middle of byte 32.
#include "platform/gsm_codec.h"

#include <gsm.h>

#include <algorithm>
#include <memory>
#include <new>

namespace dvz {

namespace {

constexpr size_t frameSamples = 160;
constexpr size_t secondFrameOffset = 32;  // the encoder writes it from here
constexpr size_t secondFrameInput = 33;   // the decoder reads it from here

struct GsmDeleter {
  void operator()(gsm_state* state) const { gsm_destroy(state); }
};

// Null when libgsm cannot allocate its state.
std::unique_ptr<gsm_state, GsmDeleter> wav49State() {
  std::unique_ptr<gsm_state, GsmDeleter> state(gsm_create());
  int on = 1;
  if (state) gsm_option(state.get(), GSM_OPT_WAV49, &on);
  return state;
}

}  // namespace

std::vector<uint8_t> encodeGsm610(std::span<const int16_t> samples) {
  auto state = wav49State();
  if (!state) throw std::bad_alloc();
  size_t blocks = (samples.size() + gsmBlockSamples - 1) / gsmBlockSamples;
  std::vector<uint8_t> out(blocks * gsmBlockBytes + 1);  // the second frame's last byte runs one past
  for (size_t b = 0; b < blocks; ++b) {
    gsm_signal pcm[gsmBlockSamples] = {};
    size_t first = b * gsmBlockSamples;
    std::copy_n(samples.begin() + static_cast<ptrdiff_t>(first), std::min(gsmBlockSamples, samples.size() - first), pcm);
    uint8_t* block = out.data() + b * gsmBlockBytes;
    gsm_encode(state.get(), pcm, block);
    gsm_encode(state.get(), pcm + frameSamples, block + secondFrameOffset);
  }
  out.resize(blocks * gsmBlockBytes);
  return out;
}

bool decodeGsm610(std::span<const uint8_t> blocks, std::vector<int16_t>& pcm) {
  pcm.clear();
  auto state = wav49State();
  if (!state) return false;
  size_t count = blocks.size() / gsmBlockBytes;
  pcm.resize(count * gsmBlockSamples);
  for (size_t b = 0; b < count; ++b) {
    gsm_byte block[gsmBlockBytes + 1] = {};
    std::copy_n(blocks.begin() + static_cast<ptrdiff_t>(b * gsmBlockBytes), gsmBlockBytes, block);
    gsm_signal* out = pcm.data() + b * gsmBlockSamples;
    if (gsm_decode(state.get(), block, out) != 0 || gsm_decode(state.get(), block + secondFrameInput, out + frameSamples) != 0) {
      pcm.clear();
      return false;
    }
  }
  return true;
}

int32_t gsmAverageBytesPerSecond(int32_t rate) {
  switch (rate) {
    case 11025: return 2239;
    case 22050: return 4478;
    case 44100: return 8957;
    default: return 0;
  }
}

}  // namespace dvz
