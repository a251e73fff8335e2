// Constant pool and kernels. Every constant is given by its stored bit
// pattern; the "shortened" ones (pi, 1/ln 2, ...) have the low 16 mantissa
// bits cleared on purpose.
#include "engine/kernels.h"

#include <immintrin.h>

#include <bit>

namespace dvz {
namespace {

constexpr StereoPair bitsPair(uint64_t bits) {
  double v = std::bit_cast<double>(bits);
  return StereoPair{v, v};
}
constexpr StereoPair value(double v) { return StereoPair{v, v}; }

constexpr uint64_t detuneRatioBits = 0x3FEFF68A00000000ull;
constexpr double detuneRatio = std::bit_cast<double>(detuneRatioBits);

}  // namespace

const StereoPair K[constantCount] = {
    bitsPair(0x0000000000003E87ull),  // 0: random multiplier 16007 (an integer, not a double)
    bitsPair(0x3E00000000000000ull),  // 1: 2^-31
    bitsPair(0x8000000000000000ull),  // 2: -0.0, the sign-bit mask
    bitsPair(0xBFF0000000000000ull),  // 3: -1
    bitsPair(0x3FC0000000000000ull),  // 4: 0.125
    bitsPair(0x3FE0000000000000ull),  // 5: 0.5
    bitsPair(0x3FE8000000000000ull),  // 6: 0.75
    bitsPair(0x3FF0000000000000ull),  // 7: 1
    bitsPair(0x4000000000000000ull),  // 8: 2
    bitsPair(0x4010000000000000ull),  // 9: 4
    bitsPair(0x4020000000000000ull),  // 10: 8
    bitsPair(0x4040000000000000ull),  // 11: 32
    bitsPair(0x4060000000000000ull),  // 12: 128
    bitsPair(0x40E0000000000000ull),  // 13: 32768
    bitsPair(0x4018000000000000ull),  // 14: 6
    bitsPair(0x4024000000000000ull),  // 15: 10
    bitsPair(0x404E000000000000ull),  // 16: 60
    bitsPair(0x407B800000000000ull),  // 17: 440
    bitsPair(0x3FCCCCCC00000000ull),  // 18: fastSin refinement weight
    bitsPair(0x3FC9999900000000ull),  // 19
    bitsPair(0x3FB9999A00000000ull),  // 20
    bitsPair(0x3F847AE100000000ull),  // 21
    bitsPair(0x3F50624E00000000ull),  // 22
    bitsPair(0x3FB5555500000000ull),  // 23: 1/12
    bitsPair(0x40E5888000000000ull),  // 24: 44100
    bitsPair(0x3FEFFF9200000000ull),  // 25
    bitsPair(0x3EE4F8B600000000ull),  // 26
    bitsPair(0x4119893700000000ull),  // 27: 418381.75
    bitsPair(0xC024000000000000ull),  // 28: -10
    bitsPair(0x3EF0000000000000ull),  // 29: 2^-16
    bitsPair(0x3FEFECC000000000ull),  // 30
    bitsPair(0x3FB95B1400000000ull),  // 31
    bitsPair(0x3FEED0E500000000ull),  // 32
    bitsPair(0x3FD2FA1FF0000000ull),  // 33
    bitsPair(0x3FE23D7100000000ull),  // 34
    bitsPair(0x3FF0D7D300000000ull),  // 35
    bitsPair(0x3FC7A78600000000ull),  // 36
    bitsPair(0x40B60CCC00000000ull),  // 37: 5644.796875 samples per time unit
    bitsPair(0x3FE3C6A700000000ull),  // 38
    bitsPair(0x3FEFD18000000000ull),  // 39
    bitsPair(0x3FD2000000000000ull),  // 40
    bitsPair(0x3FE6800000000000ull),  // 41
    value(225), value(341), value(441), value(556), value(1116), value(1188),  // 42-47: reverb lines
    value(1277), value(1356), value(1422), value(1491), value(1557), value(1617),  // 48-53
    bitsPair(0x4099A00000000000ull),  // 54: 1640
    bitsPair(0x3F9BE3C100000000ull),  // 55
    bitsPair(0x3FD547AE00000000ull),  // 56
    bitsPair(0x3FE4CCCC00000000ull),  // 57
    bitsPair(0x3FF71547652B0000ull),  // 58: 1/ln 2
    bitsPair(0x400A934F09790000ull),  // 59: log2 10
    bitsPair(0xC0126BB1BBB50000ull),  // 60: ln 0.01
    bitsPair(0x3F24454D39280000ull),  // 61: fastExp2 f^6
    bitsPair(0x3F55F2647A3F0000ull),  // 62: f^5
    bitsPair(0x3F83B29F76FB0000ull),  // 63: f^4
    bitsPair(0x3FAC6AF147D00000ull),  // 64: f^3
    bitsPair(0x3FCEBFBE08380000ull),  // 65: f^2
    bitsPair(0x3FE62E4309740000ull),  // 66: f
    bitsPair(0x3FEFFFFFFFFC0000ull),  // 67: constant term
    bitsPair(0x3FDA4D85828B0000ull),  // 68: fastLog2 t^9
    bitsPair(0x3FD9BCEA5A080000ull),  // 69: t^7
    bitsPair(0x3FE27B4A71C10000ull),  // 70: t^5
    bitsPair(0x3FEEC6F7388F0000ull),  // 71: t^3
    bitsPair(0x400715476B5A0000ull),  // 72: t
    bitsPair(0x400921FB54440000ull),  // 73: pi
    bitsPair(0x401921FB54440000ull),  // 74: 2 pi
    bitsPair(0x3FF921FB54440000ull),  // 75: pi / 2
    bitsPair(0x3FF45F306DC90000ull),  // 76: 4 / pi
    bitsPair(0xBFD9F02F62220000ull),  // 77: -4 / pi^2
    StereoPair{detuneRatio, 1.0 / detuneRatio},  // 78: detune ratio and its inverse (rounded to nearest)
};

const float beatTable[33] = {
    1.0f / 32, 1.0f / 24, 3.0f / 64, 1.0f / 16, 1.0f / 12, 3.0f / 32, 1.0f / 8, 1.0f / 6, 3.0f / 16,
    1.0f / 4,  1.0f / 3,  3.0f / 8,  1.0f / 2,  2.0f / 3,  3.0f / 4,  1.0f,     4.0f / 3, 3.0f / 2,
    2.0f,      8.0f / 3,  3.0f,      4.0f,      6.0f,      3.0f / 2,  5.0f / 2, 7.0f / 2, 9.0f / 2,
    11.0f / 2, 13.0f / 2, 15.0f / 2, 3.0f,      5.0f,      7.0f,
};

const StereoMask allOnes = {-1, -1};

StereoPair nextRandom(RandomState& state) {
  constexpr uint32_t multiplier = 16007;  // low 32 bits of K[0]
  state.laneA *= multiplier;
  state.laneB *= multiplier;
  return StereoPair{static_cast<double>(static_cast<int32_t>(state.laneB)),
                    static_cast<double>(static_cast<int32_t>(state.laneA))} *
         K[1];
}

void toInt32(StereoPair x, int32_t out[2]) {
  // cvtpd2dq follows MXCSR: truncation on the render thread.
  __m128i i = _mm_cvtpd_epi32(reinterpret_cast<__m128d&>(x));
  out[0] = _mm_cvtsi128_si32(i);
  out[1] = _mm_cvtsi128_si32(_mm_srli_si128(i, 4));
}

StereoPair fastSin(StereoPair x) {
  StereoPair turns = floorPair(x / K[74]);
  StereoPair r = x - turns * K[74];
  StereoMask above = K[73] < r;
  r = select(above, r - K[74], r);
  StereoPair absR = absPair(r);
  StereoPair y = absR * (r * K[77]) + r * K[76];
  StereoPair absY = absPair(y);
  return (y * absY - y) * K[18] + y;
}

StereoPair fastExp2(StereoPair x) {
  __m128d xv = reinterpret_cast<__m128d&>(x);
  __m128i whole = _mm_cvtpd_epi32(xv);  // rounding mode of the thread
  StereoPair f = x - reinterpret_cast<StereoPair>(_mm_cvtepi32_pd(whole));
  const __m128i exponentBias = _mm_setr_epi32(1023, 1023, 0, 0);
  __m128i exponent = _mm_slli_epi32(_mm_add_epi32(whole, exponentBias), 20);
  // (0, e0, 0, e1): each exponent lands in the upper 32 bits of its double
  StereoPair scale = reinterpret_cast<StereoPair>(_mm_unpacklo_epi32(_mm_setzero_si128(), exponent));
  StereoPair p = ((((((K[61] * f + K[62]) * f + K[63]) * f + K[64]) * f + K[65]) * f + K[66]) * f + K[67]);
  return p * scale;
}

StereoPair fastLog2(StereoPair x) {
  StereoMask bits = bitsOf(x);
  const StereoMask mantissaMask = {0x000FFFFFFFFFFFFFll, 0x000FFFFFFFFFFFFFll};
  StereoPair m = fromBits((bits & mantissaMask) | bitsOf(K[7]));
  int64_t e0 = static_cast<int64_t>((static_cast<uint64_t>(bits[0]) >> 52) - 1023);
  int64_t e1 = static_cast<int64_t>((static_cast<uint64_t>(bits[1]) >> 52) - 1023);
  StereoPair e = {static_cast<double>(static_cast<int32_t>(e0)), static_cast<double>(static_cast<int32_t>(e1))};
  StereoPair t = (m - K[7]) / (m + K[7]);
  StereoPair u = t * t;
  return ((((K[68] * u + K[69]) * u + K[70]) * u + K[71]) * u + K[72]) * t + e;
}

StereoPair tempoSyncLength(StereoPair x, StereoPair songTempo) {
  // min first, then max; a NaN falls to the upper end (min returns its
  // second operand), so the table index always stays in 0 ... 32
  StereoPair clamped = clampPair(x, StereoPair{0, 0}, K[7]);
  int32_t index[2];
  toInt32(clamped * K[11], index);
  StereoPair beats = {static_cast<double>(beatTable[index[0]]), static_cast<double>(beatTable[index[1]])};
  return beats * K[16] * K[24] / songTempo;
}

}  // namespace dvz
