// The voice's attack-decay-sustain-release generator. It starts on the
// voice's trigger, releases when the gate drops, and its flag tells the
// voice whether it is still sounding. Times map by a cubic law to samples;
// decay and release are linear, or exponential falling 60 dB over the time.
#include "nodes/envelope.h"

#include "engine/engine.h"

namespace dvz {

namespace {

// Stage codes, as the pool holds them.
const StereoPair& attackStage = K[5];
const StereoPair& decayStage = K[7];
const StereoPair& sustainStage = K[8];
const StereoPair& releaseStage = K[15];

StereoPair clampBelowZero(StereoPair x) { return maxPair(x, StereoPair{0, 0}); }

// One over the stage length n(x) = max(x, 0)^3 * K27 + 1 samples.
StereoPair stepPerSample(StereoPair time) {
  const StereoPair t = clampBelowZero(time);
  return K[7] / (t * t * t * K[27] + K[7]);
}

void controlEnvelope(Node& node, uint32_t paramValue) {
  EnvelopeState& s = node.as<EnvelopeState>();
  const StereoPair gainInput = node.in(envelope::gain);
  // Logarithmic: 0.75 is unity and each 6/128 doubles the gain.
  s.gain = fieldOf(paramValue, envelope::logGain) ? fastExp2((gainInput - K[6]) * K[12] / K[14]) : gainInput;
}

// One tick for linear and one for exponential stages, since the mode never
// changes while the node lives.
template <bool Exponential>
void tickEnvelopeEachSample(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  EnvelopeState& s = node.as<EnvelopeState>();
  tickInputsIn(engine, node, s.tickedInputs);

  if (isControlTick(node)) controlEnvelope(node, node.params[0]);

  const VoiceSlot& voice = *engine.currentVoice;

  // The release runs before the decay and the decay before the attack, so a
  // stage entered by a later step takes effect on the next sample.
  const StereoMask attackStart = K[5] <= voice.trigger;
  if (anyLane(attackStart)) {
    s.stage = select(attackStart, attackStage, s.stage);
    s.rate = select(attackStart, stepPerSample(node.in(envelope::attack)), s.rate);
    s.level = select(attackStart, StereoPair{0, 0}, s.level);
  }

  const StereoMask gateLow = voice.gate < K[5];
  const StereoMask releaseStart = (s.stage <= sustainStage) & gateLow;
  if (anyLane(releaseStart)) {
    const StereoPair r = stepPerSample(node.in(envelope::release));
    s.stage = select(releaseStart, releaseStage, s.stage);
    // Linear: zero after n samples from any level. Exponential: -60 dB after n.
    s.rate = select(releaseStart, s.level * r, s.rate);
    s.expFactor = select(releaseStart, fastExp2(r * K[28]), s.expFactor);
  }
  if (anyLane(gateLow)) {
    const StereoPair released = Exponential ? s.expFactor * s.level : clampBelowZero(s.level - s.rate);
    s.level = select(gateLow, released, s.level);
  }

  const StereoPair sustain = clampBelowZero(node.in(envelope::sustain));
  if (allLanes(s.stage == sustainStage)) {
    // The sustain level follows its input.
    s.level = sustain;
  } else {
    const StereoMask decaying = s.stage == decayStage;
    if (anyLane(decaying)) {
      StereoPair decayed;
      if (Exponential) {
        s.expLevel = select(decaying, s.expLevel * s.expFactor, s.expLevel);
        decayed = (K[7] - sustain) * s.expLevel + sustain;
      } else {
        const StereoPair stepped = s.level - s.rate;
        decayed = maxPair(stepped, sustain);
      }
      s.level = select(decaying, decayed, s.level);
      s.stage = select(decaying & (s.level <= sustain + K[29]), sustainStage, s.stage);
    }

    const StereoMask attacking = s.stage == attackStage;
    if (anyLane(attacking)) {
      const StereoPair raised = s.level + s.rate;
      s.level = select(attacking, minPair(raised, K[7]), s.level);
      const StereoMask attackEnd = attacking & (s.level == K[7]);
      if (anyLane(attackEnd)) {
        const StereoPair r = stepPerSample(node.in(envelope::decay));
        s.stage = select(attackEnd, decayStage, s.stage);
        s.rate = select(attackEnd, (K[7] - sustain) * r, s.rate);
        s.expFactor = select(attackEnd, fastExp2(r * K[28]), s.expFactor);
        s.expLevel = select(attackEnd, K[7], s.expLevel);
      }
    }
  }

  // Sounding through the whole attack and while above 2^-16.
  node.flag = fromBits(eitherMask(s.stage == attackStage, K[29] < s.level));
  node.out = s.gain * s.level;
}

}  // namespace

// The first tick finds the inputs to tick, puts the tick for them and the
// node's mode in its place and runs it.
void tickEnvelope(Engine& engine, Node& node) {
  node.as<EnvelopeState>().tickedInputs = tickedInputs(node, envelope::inputCount);
  node.tick = fieldOf(node.params[0], envelope::exponential) ? tickEnvelopeEachSample<true> : tickEnvelopeEachSample<false>;
  node.tick(engine, node);
}

}  // namespace dvz
