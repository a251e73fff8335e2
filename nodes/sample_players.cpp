// Sample players. Sampler reads a song sample slot or a sample source with
// linear interpolation from a start offset, at a pitch ratio, forward or
// backward per channel, and optionally loops with a crossfade across the
// seam and a jump to the matching place on the far side of the loop.
// SampleWavetable cuts a sample once into cycles (between rising zero
// crossings or at fixed intervals), resamples each to one cycle length, and
// plays the resulting table with an equal-power crossfade between
// neighbouring cycles and an optional smoother at each cycle wrap.
#include "nodes/sample_players.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/engine.h"

namespace dvz {

namespace {

constexpr StereoPair zero = {0.0, 0.0};

// A sample's frame at whole (floored, in-range) per-half indices.
StereoPair frameAt(const StereoPair* frames, StereoPair index) {
  return StereoPair{frames[static_cast<size_t>(index[0])][0], frames[static_cast<size_t>(index[1])][1]};
}

// Copies the sample the parameter word names into the node's own
// sample-source fields: the node on input 0, or a song sample slot. An
// empty slot is a sample of length 0.
void takeSource(const Engine& engine, Node& node) {
  const uint32_t params = node.params[0];
  if (fieldOf(params, sampleSource::source) != 0) {
    const Node& source = *node.input(0);
    node.sampleLength = source.sampleLength;
    node.sampleData = source.sampleData;
    return;
  }
  const StereoPair* block = engine.sampleSlots[fieldOf(params, sampleSource::slot)];
  node.sampleLength = block ? block[0] : zero;
  node.sampleData = block ? block + 1 : nullptr;
}

// Both halves hold the frame count; anything short of one frame is silence.
bool hasFrames(const Node& node) { return node.sampleLength[0] >= 1.0 && node.sampleLength[1] >= 1.0; }

StereoPair pitchRatio(StereoPair pitch) { return fastExp2(pitch * K[12] * K[23]); }

}  // namespace

StereoPair readSample(const Node& source, StereoPair position) {
  const StereoPair length = source.sampleLength;
  StereoPair p = position;
  p = select(p < zero, p + length, p);
  p = select(p >= length, p - length, p);
  const StereoPair i0 = floorPair(p);
  const StereoPair i1 = select(p + K[7] >= length, zero, i0 + K[7]);
  const StereoPair a = frameAt(source.sampleData, i0);
  const StereoPair b = frameAt(source.sampleData, i1);
  return a + (b - a) * (p - floorPair(p));
}

std::string checkSamplerParams(const uint16_t* params, size_t available, ConstantInputs) {
  if (available < 1) return {};
  if (fieldOf(params[0], sampleSource::source) == 0 && fieldOf(params[0], sampleSource::slot) >= sampleSlotCount)
    return "sample slot beyond 31 (slots are 0-31)";
  return {};
}

// The table is built on the render thread: a request made of constants
// beyond the limit is refused here (a computed one builds no table).
std::string checkSampleWavetableParams(const uint16_t* params, size_t available, ConstantInputs constants) {
  std::string what = checkSamplerParams(params, available, constants);
  if (!what.empty() || constants.size() < sampleWavetable::inputCount) return what;
  const ConstantInput& sizes = constants[sampleWavetable::sizes];
  const ConstantInput& counts = constants[sampleWavetable::counts];
  if (sizes.isConstant && counts.isConstant &&
      wavetableFramesRequested(StereoPair{sizes.left, sizes.right}, StereoPair{counts.left, counts.right}) > sampleWavetable::maxTableFrames)
    return "SampleWavetable asks for a table of more than " +
           std::to_string(static_cast<uint64_t>(sampleWavetable::maxTableFrames)) +
           " frames (cycle length times cycle count)";
  return {};
}

// A table asked for by computed inputs may be as large as the limit allows.
size_t wavetableBlockBytes(ConstantInputs constants) {
  double frames = sampleWavetable::maxTableFrames;
  if (constants.size() >= sampleWavetable::inputCount) {
    const ConstantInput& sizes = constants[sampleWavetable::sizes];
    const ConstantInput& counts = constants[sampleWavetable::counts];
    if (sizes.isConstant && counts.isConstant)
      frames = std::min(frames, wavetableFramesRequested(StereoPair{sizes.left, sizes.right},
                                                         StereoPair{counts.left, counts.right}));
  }
  return static_cast<size_t>(frames) * sizeof(StereoPair);
}

// ---------------------------------------------------------------- Sampler

namespace {

void setSamplerControls(Engine& engine, Node& node) {
  SamplerState& s = node.as<SamplerState>();
  takeSource(engine, node);
  const StereoPair length = node.sampleLength;
  const StereoPair last = length - K[7];
  s.start = clampPair(node.in(sampler::start) * length, zero, last);
  const StereoPair a = clampPair(node.in(sampler::loopPointA) * length, zero, last);
  const StereoPair b = clampPair(node.in(sampler::loopPointB) * length, zero, last);
  s.loopStart = minPair(a, b);
  s.loopEnd = maxPair(a, b);
  const StereoPair fade = clampPair(node.in(sampler::crossfade), zero, K[7]);
  s.crossfade = maxPair(fade * (s.loopEnd - s.loopStart) * K[5], K[7]);
  s.pitch = pitchRatio(node.in(sampler::pitch));
}

}  // namespace

void tickSampler(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, sampler::inputCount);
  if (isControlTick(node)) setSamplerControls(engine, node);
  // No source yet, an empty slot or an empty source: silence, and the
  // position waits where it is.
  if (!hasFrames(node)) {
    node.out = zero;
    return;
  }
  SamplerState& s = node.as<SamplerState>();
  const StereoPair length = node.sampleLength;
  const StereoMask forward = node.in(sampler::direction) < K[5];
  const StereoPair dir = select(forward, K[7], K[3]);
  const StereoPair step = s.pitch * dir;

  StereoPair p = s.position + s.start;
  const StereoPair v = readSample(node, p);
  StereoPair value = v;
  if (fieldOf(node.params[0], sampler::loop) != 0) {
    s.inLoop |= (s.loopStart <= p) & (p <= s.loopEnd);
    if (anyLane(s.inLoop)) {
      p = clampPair(p, s.loopStart, s.loopEnd);
      const StereoPair limit = select(forward, s.loopEnd, s.loopStart);
      const StereoPair origin = select(forward, s.loopStart, s.loopEnd);
      const StereoPair entry = origin + dir * s.crossfade;
      const StereoPair d = limit - p;
      const StereoPair w = readSample(node, entry - d);
      const StereoPair t = minPair(absPair(d), s.crossfade) / s.crossfade;
      value = select(s.inLoop, w + (v - w) * t, v);
      p = p + step;
      const StereoMask passed = s.inLoop & ((limit - p) * dir < zero);
      p = select(passed, entry - (limit - p), p);
    } else {
      p = p + step;
    }
  } else {
    p = p + step;
  }
  p = clampPair(p, K[3], length);
  node.out = select((p >= length) | (p < zero), zero, value);
  s.position = p - s.start;
}

// -------------------------------------------------------- SampleWavetable

double wavetableFramesRequested(StereoPair sizes, StereoPair counts) {
  const double cycleLength = floorPair(maxPair(sizes * (K[11] * K[11]), K[8]))[0];
  const double cycleCount = floorPair(maxPair(counts * (K[11] * K[11]), zero))[0];
  return cycleCount == 0 ? 0 : cycleLength * cycleCount;
}

namespace {

// The first rising zero crossing at or after `from` (below 0, then above 0,
// in either channel), or -1. Positions are whole numbers kept as doubles so
// that any request, however large, compares without overflow.
double risingZeroCrossing(const StereoPair* frames, double from, double sourceLength) {
  for (double i = from; i + 1 < sourceLength; i += 1) {
    const StereoPair here = frames[static_cast<size_t>(i)];
    const StereoPair next = frames[static_cast<size_t>(i) + 1];
    if (anyLane((here < zero) & (next > zero))) return i;
  }
  return -1;
}

void buildWavetable(Engine& engine, Node& node) {
  SampleWavetableState& s = node.as<SampleWavetableState>();
  node.flag = K[7];
  takeSource(engine, node);
  const StereoPair sizes = floorPair(maxPair(node.in(sampleWavetable::sizes) * (K[11] * K[11]), K[8]));
  const StereoPair counts = floorPair(maxPair(node.in(sampleWavetable::counts) * (K[11] * K[11]), zero));
  const double cycleLength = sizes[0], segmentLength = sizes[1];
  double cycleCount = counts[0];
  const double gap = counts[1];
  // A computed input can ask for more than the patch check lets a constant
  // ask for: such a request builds no table.
  if (wavetableFramesRequested(node.in(sampleWavetable::sizes), node.in(sampleWavetable::counts)) >
      sampleWavetable::maxTableFrames)
    cycleCount = 0;
  s.cycleLength = splat(cycleLength);
  // Steps beyond one cycle per sample (or a NaN from an extreme pitch) would
  // carry the phase out of the table: one cycle per sample is the most.
  s.step = clampPair(pitchRatio(node.in(sampleWavetable::pitch)), zero, s.cycleLength);

  const StereoPair* source = node.sampleData;
  const double sourceLength = hasFrames(node) ? std::floor(node.sampleLength[0]) : 0;
  if (cycleCount > 0 && sourceLength > 0)
    node.buffer = static_cast<StereoPair*>(allocBlock(engine, static_cast<size_t>(cycleLength * cycleCount) * sizeof(StereoPair)));
  const bool fixedSegments = fieldOf(node.params[0], sampleWavetable::fixed) != 0;
  const size_t framesPerCycle = static_cast<size_t>(cycleLength);
  double built = 0;
  double start = 0, search = 0;
  while (built < cycleCount && sourceLength > 0) {
    double end;
    if (fixedSegments) {
      end = start + segmentLength;
      if (!(end < sourceLength)) break;
    } else {
      start = risingZeroCrossing(source, search, sourceLength);
      if (start < 0) break;
      end = risingZeroCrossing(source, start + segmentLength, sourceLength);
      if (end < 0) break;
    }
    const size_t lastIndex = static_cast<size_t>(sourceLength) - 1;
    const double r = (end - start) / cycleLength;
    StereoPair* cycle = node.buffer + static_cast<size_t>(built) * framesPerCycle;
    double x = start;
    for (size_t j = 0; j < framesPerCycle; ++j) {
      const StereoPair a = source[static_cast<size_t>(std::floor(x))];
      // The next output point's frame; the guard only matters should
      // rounding carry the last point past the segment's end frame.
      const StereoPair b = source[std::min(static_cast<size_t>(std::floor(x + r)), lastIndex)];
      cycle[j] = a + (b - a) * splat(x - std::floor(x));
      x = x + r;
    }
    built = built + 1;
    start = end + gap;
    search = end + gap;
  }
  s.cyclesBuilt = splat(built);
  node.sampleLength = built == 0 ? zero : s.cycleLength * s.cyclesBuilt;
  node.sampleData = node.buffer;
}

}  // namespace

void tickSampleWavetable(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, sampleWavetable::inputCount);
  if (allBitsZero(node.flag)) buildWavetable(engine, node);
  SampleWavetableState& s = node.as<SampleWavetableState>();
  if (!hasFrames(node)) {
    node.out = zero;
    return;
  }
  const StereoPair n = s.cycleLength;
  const StereoPair h = clampPair(node.in(sampleWavetable::scan) * s.cyclesBuilt, zero, s.cyclesBuilt - K[7]);
  const StereoPair k = floorPair(h);
  const StereoPair t = h - k;
  const StereoPair p = k * n + s.phase;
  const StereoPair a = readSample(node, p);
  const StereoPair b = readSample(node, p + n);
  StereoPair out = a * fastSin(t * K[75] + K[75]) + b * fastSin(t * K[75]);
  s.phase = s.phase + s.step;
  const StereoMask wrapped = s.phase >= n;
  s.phase = select(wrapped, s.phase - n, s.phase);
  if (fieldOf(node.params[0], sampleWavetable::smooth) != 0) {
    out = out + (s.held - out) * s.smoothCounter / K[15];
    s.smoothCounter = maxPair(s.smoothCounter - K[7], zero);
    s.smoothCounter = select(wrapped, K[15], s.smoothCounter);
    s.held = select(wrapped, out, s.held);
  }
  node.out = out;
}

}  // namespace dvz
