// Four small first-order nodes: a one-pole smoother, a one-zero filter, a
// DC blocker (a one-zero at DC followed by a one-pole just inside the unit
// circle) and an envelope follower with separate attack and release.
#include "nodes/first_order.h"

#include "engine/engine.h"

namespace dvz {

namespace {
// The pole or zero coefficient limited to -1 .. 1; a NaN comes out as 1.
StereoPair unitRange(StereoPair x) { return clampPair(x, K[3], K[7]); }
}  // namespace

// ---------------------------------------------------------------------------
// OnePole: y = (1 - |p|) x + p y[-1]
// ---------------------------------------------------------------------------

void tickOnePole(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, onePole::inputCount);

  OnePoleState& st = node.as<OnePoleState>();
  if (isControlTick(node)) {
    const StereoPair p = unitRange(node.in(onePole::pole));
    st.k1 = K[7] - absPair(p);
    st.k2 = p;
  }
  node.out = st.k1 * node.in(onePole::signal) + st.k2 * node.out;
}

// ---------------------------------------------------------------------------
// OneZero: y = (x - z x[-1]) / (1 + |z|)
// ---------------------------------------------------------------------------

void tickOneZero(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, oneZero::inputCount);

  OneZeroState& st = node.as<OneZeroState>();
  if (isControlTick(node)) {
    const StereoPair z = unitRange(node.in(oneZero::zero));
    st.k1 = K[7] / (absPair(z) + K[7]);
    st.k2 = -z * st.k1;
  }
  const StereoPair x = node.in(oneZero::signal);
  node.out = st.k1 * x + st.k2 * st.xPrev;
  st.xPrev = x;
}

// ---------------------------------------------------------------------------
// DcBlocker: y = R y[-1] + x - x[-1], its radius read every sample
// ---------------------------------------------------------------------------

void tickDcBlocker(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, dcBlocker::inputCount);

  DcBlockerState& st = node.as<DcBlockerState>();
  // Below 1, so the pole stays inside the unit circle; no lower limit.
  const StereoPair radius = minPair(node.in(dcBlocker::radius), K[25]);
  const StereoPair x = node.in(dcBlocker::signal);
  node.out = radius * node.out + (x - st.xPrev);
  st.xPrev = x;
}

// ---------------------------------------------------------------------------
// EnvelopeFollower: out moves towards |x| by the attack rate while below it,
// by the release rate otherwise
// ---------------------------------------------------------------------------

namespace {
// 0.01^(1/T) as 2^(ln 0.01 / T / ln 2).
StereoPair onePercentRate(StereoPair samples) { return fastExp2(K[60] / samples * K[58]); }
}  // namespace

void tickEnvelopeFollower(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, envelopeFollower::inputCount);

  EnvelopeFollowerState& st = node.as<EnvelopeFollowerState>();
  if (isControlTick(node)) {
    st.attackRate = onePercentRate(maxPair(node.in(envelopeFollower::attack), K[22]) * K[37]);
    st.releaseRate = onePercentRate(maxPair(node.in(envelopeFollower::release), K[22]) * K[37] * K[15]);
  }
  const StereoPair target = absPair(node.in(envelopeFollower::signal));
  const StereoPair y = node.out;
  const StereoPair rate = select(y < target, st.attackRate, st.releaseRate);
  node.out = rate * (y - target) + target;
}

}  // namespace dvz
