// The ten-band graphic equaliser: ten fixed two-pole resonators an octave
// apart (about 29 Hz to 17.8 kHz at 44.1 kHz), all fed the same input, their
// outputs summed with one exponential weight each. There is no dry path.
#include "nodes/equalizer.h"

#include "engine/engine.h"

namespace dvz {

namespace {

// One resonator: y = a (x - x2) + b y1 - d y2. Single-precision values,
// widened when used; row 0 is the highest band.
struct BandCoefficients {
  float d, a, b;
};
constexpr BandCoefficients bandTable[equalizer::bandCount] = {
    {0.24198103f, 0.37900925f, -0.8084507f},    // 17794 Hz
    {0.4485836f, 0.2757082f, 0.605175f},        // 7735 Hz
    {0.66840553f, 0.16579723f, 1.4047184f},     // 3771 Hz
    {0.81751347f, 0.09124315f, 1.7442226f},     // 1874 Hz
    {0.90416336f, 0.04791844f, 1.8848686f},     // 936 Hz
    {0.9508743f, 0.024562567f, 1.9459267f},     // 468 Hz
    {0.9751282f, 0.012435943f, 1.973875f},      // 234 Hz
    {0.98748493f, 0.006257117f, 1.9871693f},    // 117 Hz
    {0.9937725f, 0.0031133816f, 1.9936943f},    // 58 Hz
    {0.9968815f, 0.0015591215f, 1.9968624f},    // 29 Hz
};

struct BandState {
  StereoPair x1, x2, y1, y2;  // last two scaled inputs and last two outputs
};

}  // namespace

void tickEqualizer(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, equalizer::inputCount);

  EqualizerState& s = node.as<EqualizerState>();
  if (isControlTick(node)) {
    // 0.75 is unity; every 6/128 doubles the band's amplitude.
    for (int i = equalizer::bandCount - 1; i >= 0; --i)
      s.gain[i] = fastExp2((node.in(equalizer::firstBand + i) - K[6]) * K[12] / K[14]);
  }

  BandState* bands = reinterpret_cast<BandState*>(node.buffer);
  const StereoPair x = node.in(equalizer::signal) * K[6];
  StereoPair out = {0, 0};
  for (int j = 0; j < equalizer::bandCount; ++j) {
    const StereoPair d = splat(bandTable[j].d), a = splat(bandTable[j].a), b = splat(bandTable[j].b);
    BandState& band = bands[j];
    const StereoPair y = a * (x - band.x2) + b * band.y1 - d * band.y2;
    band.x2 = band.x1;
    band.x1 = x;
    band.y2 = band.y1;
    band.y1 = y;
    // Row j is weighted by input band 10 - j.
    out = out + s.gain[equalizer::bandCount - 1 - j] * y;
  }
  node.out = out;
}

}  // namespace dvz
