// Random sources. Noise crossfades by colour between white noise, pink noise
// (Paul Kellet's economy filter: three one-pole lowpasses of the white
// noise, with the constants exactly as the pool holds them) and a bounded
// random walk. RandomValue draws once and holds.
#include "nodes/noise.h"

#include "engine/engine.h"

namespace dvz {

// ---------------------------------------------------------------------------
// Noise: colour 0 white, 0.5 pink, 1 random walk.
// ---------------------------------------------------------------------------

namespace {

StereoPair pinkStep(NoiseState& s, StereoPair white) {
  StereoPair* b = s.pinkState;
  b[0] = b[0] * K[30] + white * K[31];
  b[1] = white * K[33] + K[32] * b[1];
  b[2] = b[2] * K[34] + white * K[35];
  const StereoPair pink = (((b[0] + b[1]) + b[2]) + white * K[36]) * K[19];
  return clampPair(pink, K[3], K[7]);
}

// A step that would leave -1..1 is taken back and redrawn, in the halves
// concerned, one random pair per attempt.
void walkStep(Engine& engine, NoiseState& s, StereoPair white) {
  const StereoPair stepScale = K[4] * K[5];
  StereoPair step = stepScale * white;
  s.walk += step;
  for (StereoMask outside = absPair(s.walk) > K[7]; anyLane(outside); outside = absPair(s.walk) > K[7]) {
    s.walk = select(outside, s.walk - step, s.walk);
    step = stepScale * nextRandom(engine.random);
    s.walk = select(outside, s.walk + step, s.walk);
  }
}

}  // namespace

void tickNoise(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, noise::inputCount);

  NoiseState& s = node.as<NoiseState>();
  const StereoPair white = nextRandom(engine.random);
  const StereoPair colour = node.in(noise::colour);
  StereoPair value = white;
  // Exactly +0.0 is plain white noise and leaves the filters where they are.
  if (!allBitsZero(colour)) {
    const StereoPair pink = pinkStep(s, white);
    walkStep(engine, s, white);
    const StereoPair q = colour * K[8];
    const StereoPair towardsWalk = (s.walk - pink) * (q - K[7]) + pink;
    const StereoPair towardsPink = (pink - white) * q + white;
    value = select(K[7] < q, towardsWalk, towardsPink);
  }
  node.out = node.in(noise::gain) * value;
}

// ---------------------------------------------------------------------------
// RandomValue: no stamp check: out itself marks the value as drawn, so until
// then every evaluation request draws again.
// ---------------------------------------------------------------------------

void tickRandomValue(Engine& engine, Node& node) {
  if (!allBitsZero(node.out)) return;
  tickInput(engine, node, randomValue::scale);
  node.out = nextRandom(engine.random) * node.in(randomValue::scale);
}

}  // namespace dvz
