// The stereo value type every node computes on, and the few lane-wise helpers
// the nodes share. Both halves of a StereoPair are processed together by SSE2
// through the compiler's vector extension, which maps each operator onto one
// packed instruction and never reorders them. Comparisons give a StereoMask:
// all 64 bits set where true, zero where false.
#pragma once

#include <smmintrin.h>

#include <bit>
#include <cstdint>

namespace dvz {

using StereoPair = double __attribute__((vector_size(16), aligned(16)));
using StereoMask = int64_t __attribute__((vector_size(16), aligned(16)));

inline StereoPair splat(double v) { return StereoPair{v, v}; }
inline StereoMask bitsOf(StereoPair p) { return std::bit_cast<StereoMask>(p); }
inline StereoPair fromBits(StereoMask m) { return std::bit_cast<StereoPair>(m); }
// A value is "zero in every bit" only for +0.0; -0.0 counts as set.
inline bool allBitsZero(StereoPair p) {
  StereoMask m = bitsOf(p);
  return (m[0] | m[1]) == 0;
}

// The lanes set in either mask. Written with orpd: GCC 12 rebuilds `a | b`
// of two comparisons lane by lane through the integer registers.
inline StereoMask eitherMask(StereoMask a, StereoMask b) {
  return std::bit_cast<StereoMask>(_mm_or_pd(std::bit_cast<__m128d>(a), std::bit_cast<__m128d>(b)));
}
inline bool anyLane(StereoMask m) { return (m[0] | m[1]) != 0; }
inline bool allLanes(StereoMask m) { return (m[0] & m[1]) != 0; }

// Per half: ifTrue where the mask is set, else ifFalse (a bitwise blend, so
// NaNs and signed zeros pass through untouched).
inline StereoPair select(StereoMask mask, StereoPair ifTrue, StereoPair ifFalse) {
  return fromBits((bitsOf(ifTrue) & mask) | (bitsOf(ifFalse) & ~mask));
}

// The sign bit cleared.
inline StereoPair absPair(StereoPair x) {
  constexpr StereoMask signBit = {INT64_MIN, INT64_MIN};
  return fromBits(bitsOf(x) & ~signBit);
}

// minpd / maxpd semantics, which the sound depends on: the comparison is
// a < b (a > b), so the SECOND operand wins ties (-0.0 against +0.0) and
// whenever either operand is NaN. Never swap the operands.
inline StereoPair minPair(StereoPair a, StereoPair b) { return select(a < b, a, b); }
inline StereoPair maxPair(StereoPair a, StereoPair b) { return select(a > b, a, b); }
// Min first, then max: a NaN comes out as `high` (minPair hands on its
// second operand), which keeps table indices derived from it in range.
inline StereoPair clampPair(StereoPair x, StereoPair low, StereoPair high) { return maxPair(minPair(x, high), low); }

inline StereoPair floorPair(StereoPair x) {
  return reinterpret_cast<StereoPair>(_mm_floor_pd(reinterpret_cast<__m128d>(x)));
}

}  // namespace dvz
