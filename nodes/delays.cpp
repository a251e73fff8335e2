// Delay lines and the reverberator. The three delay types share one stereo
// line of four seconds, read at a delay set on control ticks: Delay with
// linear interpolation, DelayAllpass and FeedbackDelay with a first-order
// allpass interpolator, FeedbackDelay adding a damped feedback path, a
// dry/wet mix and optional ping-pong. Reverb is a Schroeder/Freeverb-style
// network: eight damped feedback combs in parallel, four allpasses in
// series, a DC blocker, width and mix, all in one work buffer.
#include "nodes/delays.h"

#include "engine/engine.h"

namespace dvz {

namespace {

constexpr size_t lineBytes = delay::lineFrames * sizeof(StereoPair);

StereoPair lineLength() { return K[9] * K[24]; }  // 176400

enum class Interpolation { linear, allpass };

// The line's value at a per-half frame index: the left half from the left
// line, the right half from the right line.
StereoPair readLine(const StereoPair* line, StereoPair position) {
  const size_t left = static_cast<size_t>(position[0]);
  const size_t right = static_cast<size_t>(position[1]);
  return StereoPair{line[left][0], line[right][1]};
}

StereoPair delayInSamples(const Engine& engine, Node& node, uint32_t mode) {
  const StereoPair x = maxPair(node.in(delay::time), StereoPair{0, 0});  // a NaN time counts as 0
  const StereoPair freq = engine.currentVoice->freq;
  switch (mode) {
    case delay::tempoMode: return tempoSyncLength(x, engine.songTempo);
    case delay::shortMode: return x * K[54];
    case delay::mediumMode: return x * K[37];
    case delay::longMode: return x * (K[8] * K[24]);
    case delay::pitchMode: return K[7] / freq * fastExp2((x - K[5]) * K[12] * K[23]);
    case delay::periodsMode: return x * (K[7] / freq);
    default: return x;
  }
}

// Control-tick work: the read position (and fraction or allpass
// coefficient) for the delay in1 asks for, relative to the write position.
// A mode 4 or 5 node outside any voice reads the voice evaluated last, or
// the idle voice's frequency 0 before any, so its delay is infinite or NaN;
// the clamp takes both to the longest delay (the clamp's minimum hands on
// its NaN-free upper bound).
void setDelayTime(const Engine& engine, Node& node, Interpolation interpolation) {
  DelayState& s = node.as<DelayState>();
  const StereoPair d = delayInSamples(engine, node, fieldOf(node.params[0], delay::mode));
  const StereoPair shortest = K[9];
  const StereoPair longest = lineLength() - K[7];
  const StereoPair delayFrames = clampPair(d, shortest, longest);
  const StereoPair length = lineLength();
  if (interpolation == Interpolation::linear) {
    StereoPair r = length + K[7] + s.writePosition - delayFrames;
    r = select(r >= length, r - length, r);
    s.readPosition = floorPair(r);
    s.fraction = r - floorPair(r);
  } else {
    const StereoPair r = length + K[8] + s.writePosition - delayFrames;
    StereoPair p = floorPair(r);
    StereoPair g = p + K[7] - r;
    const StereoMask belowHalf = g < K[5];
    p = select(belowHalf, p + K[7], p);
    g = select(belowHalf, g + K[7], g);
    s.readPosition = select(p >= length, p - length, p);
    s.coefficient = (K[7] - g) / (K[7] + g);
  }
}

// Writes one frame and advances both positions. The wrap is against the
// fixed line length from the first sample on, so a node that has not had
// its first control tick yet still stays inside its line.
void writeDelayLine(Node& node, StereoPair value) {
  DelayState& s = node.as<DelayState>();
  node.buffer[static_cast<size_t>(s.writePosition[0])] = value;
  const StereoPair length = lineLength();
  s.writePosition += K[7];
  s.readPosition += K[7];
  const StereoMask writeWraps = s.writePosition >= length;
  if (anyLane(writeWraps)) s.wrapped = 1;
  s.writePosition = select(writeWraps, s.writePosition - length, s.writePosition);
  s.readPosition = select(s.readPosition >= length, s.readPosition - length, s.readPosition);
}

// max(0, min(high, x)) in that operand order, so that -0.0 stays -0.0.
// Only a NaN, which that order would hand on into the loop's state for
// good, becomes `high` (minPair hands on its second operand).
StereoPair clampFromZero(StereoPair x, StereoPair high) { return maxPair(StereoPair{0, 0}, minPair(x, high)); }

// The allpass interpolator: y = c (a - y1) + x1.
StereoPair allpassStep(DelayState& s, StereoPair a) {
  const StereoPair y = s.coefficient * (a - s.y1) + s.x1;
  s.x1 = a;
  s.y1 = y;
  return y;
}

}  // namespace

// A fresh line is zero. Until its first control tick a node reads frame
// after frame of it from position 0 with fraction and coefficient 0, i.e.
// silence on a new line.
void initDelayLine(Engine& engine, Node& node) {
  node.buffer = static_cast<StereoPair*>(reuseBlock(engine, lineBytes));
}

size_t delayLineBlockBytes(ConstantInputs) { return lineBytes; }

// Only the frames below the write position are written until it wraps.
void releaseDelayLine(Engine& engine, Node& node) {
  const DelayState& s = node.as<DelayState>();
  const size_t written = s.wrapped ? delay::lineFrames : static_cast<size_t>(s.writePosition[0]);
  keepBlock(engine, node.buffer, lineBytes, written * sizeof(StereoPair));
}

// ---------------------------------------------------------------------------
// Delay: linear interpolation between the frame at the read position and
// the next one.
// ---------------------------------------------------------------------------

void tickDelay(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, delay::inputCount);
  if (isControlTick(node)) setDelayTime(engine, node, Interpolation::linear);

  DelayState& s = node.as<DelayState>();
  const StereoPair a = readLine(node.buffer, s.readPosition);
  writeDelayLine(node, node.in(delay::signal));
  const StereoPair b = readLine(node.buffer, s.readPosition);
  node.out = a + (b - a) * s.fraction;
}

// ---------------------------------------------------------------------------
// DelayAllpass: the line read through the allpass interpolator.
// ---------------------------------------------------------------------------

void tickDelayAllpass(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, delay::inputCount);
  if (isControlTick(node)) setDelayTime(engine, node, Interpolation::allpass);

  DelayState& s = node.as<DelayState>();
  const StereoPair a = readLine(node.buffer, s.readPosition);
  writeDelayLine(node, node.in(delay::signal));
  node.out = allpassStep(s, a);
}

// ---------------------------------------------------------------------------
// FeedbackDelay: echo with a damped feedback path; ping-pong swaps the
// halves of what is written, so each repeat changes side. The dry path is
// never swapped.
// ---------------------------------------------------------------------------

void tickFeedbackDelay(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, feedbackDelay::inputCount);

  DelayState& s = node.as<DelayState>();
  if (isControlTick(node)) {
    setDelayTime(engine, node, Interpolation::allpass);
    s.damping = clampFromZero(node.in(feedbackDelay::damping), K[7]);
    s.feedback = clampFromZero(node.in(feedbackDelay::feedback), K[30]);
    s.mix = clampFromZero(node.in(feedbackDelay::mix), K[7]);
  }

  const StereoPair input = node.in(feedbackDelay::signal);
  const StereoPair y = allpassStep(s, readLine(node.buffer, s.readPosition));
  const StereoPair z = s.feedback * y + input;
  s.dampingState = z + (s.dampingState - z) * s.damping;
  StereoPair v = s.dampingState;
  if (fieldOf(node.params[0], feedbackDelay::pingpong)) v = StereoPair{v[1], v[0]};
  writeDelayLine(node, v);
  node.out = input + (y - input) * s.mix;
}

// ---------------------------------------------------------------------------
// Reverb. Line i lives at frame i * 1640 of the work buffer; the right
// channel's lines are 23 frames longer on even lines, the left's on odd.
// ---------------------------------------------------------------------------

namespace {

constexpr double reverbSpread = 23;

struct ReverbLines {
  StereoPair length[reverb::lineCount];  // per half
};

// Line i has the pool length K[53 - i]; the spread alternates sides.
ReverbLines reverbLines() {
  ReverbLines lines{};
  StereoPair spread = {0, reverbSpread};
  for (int i = 0; i < reverb::lineCount; ++i) {
    lines.length[i] = K[53 - i] + spread;
    spread = StereoPair{spread[1], spread[0]};
  }
  return lines;
}

const ReverbLines reverbLineTable = reverbLines();

}  // namespace

void tickReverb(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, reverb::inputCount);

  ReverbState& s = node.as<ReverbState>();
  const StereoPair zero = {0, 0};
  const StereoPair input = node.in(reverb::signal);
  const StereoPair mono = splat(input[0] + input[1]);
  const StereoPair gain = node.in(reverb::gain);
  const StereoPair x = maxPair(gain * gain * gain, zero) * mono;
  const StereoPair feedback = maxPair(node.in(reverb::room), zero) * K[40] + K[41];
  const StereoPair damping = clampFromZero(node.in(reverb::damping), K[7]);

  StereoPair acc = zero;
  for (int i = 0; i < reverb::lineCount; ++i) {
    const StereoPair region = splat(i * K[54][0]);
    const StereoPair frame = region + s.position[i];
    StereoPair* left = &node.buffer[static_cast<size_t>(frame[0])];
    StereoPair* right = &node.buffer[static_cast<size_t>(frame[1])];
    const StereoPair w = {(*left)[0], (*right)[1]};
    StereoPair written;
    if (i < reverb::combCount) {
      acc = acc + w;
      const StereoPair v = w * feedback + x;
      s.combState[i] = v + (s.combState[i] - v) * damping;
      written = s.combState[i];
    } else {
      const StereoPair u = acc + w * K[38];
      acc = w - u * K[38];
      written = u;
    }
    (*left)[0] = written[0];
    (*right)[1] = written[1];
    const StereoPair next = s.position[i] + K[7];
    s.position[i] = select(next >= reverbLineTable.length[i], zero, next);
  }

  const StereoPair y = acc;
  s.dcOut = y - s.dcPrevIn + s.dcOut * K[39];
  s.dcPrevIn = y;
  const StereoPair width = clampFromZero(node.in(reverb::width), K[7]);
  const StereoPair swapped = {s.dcOut[1], s.dcOut[0]};
  const StereoPair wet = s.dcOut * (K[7] + width) * K[5] + swapped * (K[7] - width) * K[5];
  const StereoPair mix = clampFromZero(node.in(reverb::mix), K[7]);
  node.out = input + (wet - input) * mix;
}

}  // namespace dvz
