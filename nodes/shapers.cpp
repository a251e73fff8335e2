// Small memoryless shapers and stereo nodes. Distortion and Shaper share
// one rational saturation curve, (k + 1) x / (k d + 1) with d = |x| or
// min(|x|, 1); Clip limits symmetrically; Pan is an equal-power panner
// (square-root gains) and StereoWidth crossfades with the swapped channels.
#include "nodes/shapers.h"

#include "engine/engine.h"

namespace dvz {

namespace {

StereoPair sqrtPair(StereoPair x) { return reinterpret_cast<StereoPair>(_mm_sqrt_pd(reinterpret_cast<__m128d>(x))); }

// The curve with d = min(|x|, 1): inputs beyond +-1 pass unchanged, and the
// denominator stays positive for any k > -1.
StereoPair limitedShape(StereoPair k, StereoPair x) { return (k + K[7]) * x / (k * minPair(absPair(x), K[7]) + K[7]); }
StereoPair unlimitedShape(StereoPair k, StereoPair x) { return (k + K[7]) * x / (k * absPair(x) + K[7]); }

// The amount limited to 0..1, per half; a NaN becomes 1.
StereoPair unitAmount(StereoPair amount) { return maxPair(minPair(amount, K[7]), StereoPair{0, 0}); }

}  // namespace

// ---------------------------------------------------------------------------
// Distortion: drive a in -0.99765..0.99765 gives k = 2a / (1 - a).
// ---------------------------------------------------------------------------

void tickDistortion(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, shapers::inputCount);

  ShapingState& s = node.as<ShapingState>();
  if (isControlTick(node)) {
    const StereoPair a = maxPair(minPair(node.in(shapers::amount), K[30]), -K[30]);
    s.k = (a + a) / (K[7] - a);
  }
  node.out = limitedShape(s.k, node.in(shapers::signal));
}

// ---------------------------------------------------------------------------
// Shaper: saturate with the unlimited curve at k = 2 sqrt(b) / (1 - sqrt(b)),
// or expand with the limited curve at k = -2b / (1 + b), the inverse of a
// Distortion with drive b on -1..1.
// ---------------------------------------------------------------------------

void tickShaper(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, shapers::inputCount);

  ShapingState& s = node.as<ShapingState>();
  const uint32_t mode = fieldOf(node.params[0], shaper::mode);
  // Other modes compute nothing: out keeps its last value (0 when fresh).
  if (mode != shaper::saturate && mode != shaper::expand) return;
  if (isControlTick(node)) {
    const StereoPair b = minPair(maxPair(node.in(shapers::amount), StereoPair{0, 0}), K[30]);
    if (mode == shaper::saturate) {
      const StereoPair root = sqrtPair(b);
      s.k = (root + root) / (K[7] - root);
    } else {
      s.k = (-b - b) / (K[7] + b);
    }
  }
  const StereoPair x = node.in(shapers::signal);
  node.out = mode == shaper::saturate ? unlimitedShape(s.k, x) : limitedShape(s.k, x);
}

// ---------------------------------------------------------------------------
// Clip: limits to +-|limit| every sample.
// ---------------------------------------------------------------------------

void tickClip(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, shapers::inputCount);

  const StereoPair limit = absPair(node.in(shapers::amount));
  node.out = maxPair(-limit, minPair(limit, node.in(shapers::signal)));
}

// ---------------------------------------------------------------------------
// Pan: 0 hard left, 1 hard right, 0.5 both at -3 dB. The halves cross: the
// left gain comes from the right half of the position and the right gain
// from the left half.
// ---------------------------------------------------------------------------

void tickPan(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, shapers::inputCount);

  PanState& s = node.as<PanState>();
  if (isControlTick(node)) {
    const StereoPair p = unitAmount(node.in(shapers::amount));
    const StereoPair oneMinusP = K[7] - p;
    s.gains = sqrtPair(StereoPair{oneMinusP[1], p[0]});
  }
  node.out = s.gains * node.in(shapers::signal);
}

// ---------------------------------------------------------------------------
// StereoWidth: 0 leaves the image, 0.5 is the mono sum, 1 swaps the
// channels. The left output uses the right half of the width and the right
// output the left half.
// ---------------------------------------------------------------------------

void tickStereoWidth(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, shapers::inputCount);

  const StereoPair w = unitAmount(node.in(shapers::amount));
  const StereoPair in = node.in(shapers::signal);
  const double left = in[0], right = in[1];
  const double difference = right - left;
  node.out = StereoPair{left + w[1] * difference, right - w[0] * difference};
}

}  // namespace dvz
