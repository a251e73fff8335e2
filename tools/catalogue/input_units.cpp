// The conversions mirror the tick code of each node (nodes/*.cpp): the
// engine runs at 44100 frames a second and reads the stored float.
// Pitch mappings use the nominal 1/12 where the engine's constant is 1/12
// rounded (0.0001 cents off), so that 12 st stores 12/128 exactly.
#include "tools/catalogue/input_units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/kernels.h"
#include "engine/patch_format.h"
#include "nodes/biquad.h"
#include "nodes/delays.h"
#include "nodes/envelope.h"
#include "nodes/oscillator.h"

namespace dvz {

namespace {

constexpr double rate = sampleRate;

// Each entry gives the factor to the quantity's base unit (Hz, seconds, semitones, dB); entries
// flagged true count in beats and are turned into seconds through the tempo, and table order is
// the order unknownUnit lists them in.
const UnitWord unitWords[] = {
    {"Hz", Quantity::frequency, 1},      {"kHz", Quantity::frequency, 1000}, {"ms", Quantity::time, 0.001},
    {"s", Quantity::time, 1},            {"beat", Quantity::time, 1, true}, {"beats", Quantity::time, 1, true},
    {"st", Quantity::pitch, 1},          {"semitone", Quantity::pitch, 1},   {"semitones", Quantity::pitch, 1},
    {"cent", Quantity::pitch, 0.01},     {"cents", Quantity::pitch, 0.01},   {"dB", Quantity::level, 1},
};

// Only called with words present in the table, since findUnit returns nullptr otherwise.
const UnitWord& unitNamed(std::string_view word) { return *findUnit(word); }

// Shared as the reach text of glide and of tempo-mode delays, both of which can only store these
// lengths.
const char* const beatTableLengths =
    "a length of the beat table: 1/32, 1/24, 3/64, 1/16, 1/12, 3/32, 1/8, 1/6, 3/16, 1/4, 1/3, "
    "3/8, 1/2, 2/3, 3/4, 1, 4/3, 3/2, 2, 8/3, 3, 4, 6, 5/2, 7/2, 9/2, 11/2, 13/2, 15/2, 5 or 7 beats";

// Infinities and NaN become nullopt, so an input with no stored value is refused rather than
// stored.
std::optional<double> finite(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

// ---- Oscillator frequency: each sample advances the phase by value / 2 cycles.
std::optional<double> frequencyToValue(const Measure& m, const UnitContext& c) { return finite(m.hertz(c.tempo) * 2 / rate); }
std::optional<Measure> frequencyFromValue(double v, const UnitContext&) {
  // The inverse of value = hertz * 2 / rate: a stored 0.02 reads back as 441 Hz.
  return Measure{v * rate / 2, &unitNamed("Hz")};
}

// ---- transpose: 2^(value * 128 / 12) times the frequency.
std::optional<double> transposeToValue(const Measure& m, const UnitContext&) { return m.semitones() / 128; }
// 12 st is stored as 12/128 = 0.09375 and reads back as 0.09375 * 128 = 12 st.
std::optional<Measure> transposeFromValue(double v, const UnitContext&) { return Measure{v * 128, &unitNamed("st")}; }

// ---- Oscillator fine: value / 100 is added to transpose, so 1/128 per cent.
std::optional<double> fineToValue(const Measure& m, const UnitContext&) { return m.semitones() * 100 / 128; }
// One cent is 0.01 semitone, which the line above stores as 0.01 * 100 / 128 = 1/128, so a stored
// 0.5 reads back as 64 cents.
std::optional<Measure> fineFromValue(double v, const UnitContext&) { return Measure{v * 128, &unitNamed("cents")}; }

// ---- a linear factor in dB.
std::optional<double> linearToValue(const Measure& m, const UnitContext&) {
  return finite(std::pow(10.0, m.decibels() / 20));
}
std::optional<Measure> linearFromValue(double v, const UnitContext&) {
  // Zero, negative and NaN factors have no decibel value; the negated comparison also catches NaN.
  if (!(v > 0)) return std::nullopt;
  return Measure{20 * std::log10(v), &unitNamed("dB")};
}

// ---- Envelope stages: max(value, 0)^3 * K27 + 1 samples.
std::optional<double> envelopeTimeToValue(const Measure& m, const UnitContext& c) {
  const double samples = m.seconds(c.tempo) * rate;
  // A stage lasts at least one sample, so shorter times and NaN have no stored value; the cube
  // root undoes the cube in the stage law.
  if (!(samples >= 1)) return std::nullopt;
  return finite(std::cbrt((samples - 1) / K[27][0]));
}
std::optional<Measure> envelopeTimeFromValue(double v, const UnitContext&) {
  // Negative values clamp to 0 as the engine's max does, reading back as one sample, about 0.0227
  // ms.
  const double t = std::max(v, 0.0);
  return Measure{(t * t * t * K[27][0] + 1) / rate * 1000, &unitNamed("ms")};
}

// ---- The engine's level law: a factor of 2^((value - 0.75) * 128 / 6),
// 0.75 unity and each 6/128 doubling.
std::optional<double> levelLawToValue(const Measure& m, const UnitContext&) {
  // Decibels become doublings (dB / 20 * log2 10), each worth 6/128: 0 dB stores 0.75 and +6.02 dB
  // about 0.796875.
  return 0.75 + m.decibels() / 20 * std::log2(10.0) * 6 / 128;
}
std::optional<Measure> levelLawFromValue(double v, const UnitContext&) {
  return Measure{(v - 0.75) * 128 / 6 * 20 / std::log2(10.0), &unitNamed("dB")};
}

// ---- Envelope gain: the level law with logGain, else linear.
std::optional<double> envelopeGainToValue(const Measure& m, const UnitContext& c) {
  // The logGain parameter field picks which law the stored value follows, so reading and writing
  // must both consult the same params.
  if (!fieldOf(c.params, envelope::logGain)) return linearToValue(m, c);
  return levelLawToValue(m, c);
}
std::optional<Measure> envelopeGainFromValue(double v, const UnitContext& c) {
  if (!fieldOf(c.params, envelope::logGain)) return linearFromValue(v, c);
  return levelLawFromValue(v, c);
}

// ---- Reverb gain: the input is fed at value^3.
std::optional<double> cubedGainToValue(const Measure& m, const UnitContext&) {
  // The engine cubes the value, so value = 10^(dB / 60): -60 dB stores 0.1, whose cube is 0.001.
  return finite(std::pow(10.0, m.decibels() / 60));
}
std::optional<Measure> cubedGainFromValue(double v, const UnitContext&) {
  if (!(v > 0)) return std::nullopt;
  return Measure{60 * std::log10(v), &unitNamed("dB")};
}

// ---- Filter cutoffs (Biquad, Svf). The cutoff control w, a fraction of
// 22050 Hz, is 2^(10 * (value - 1)), or value^2 with square; at most K30.
std::optional<double> cutoffControlToValue(double w, const UnitContext& c) {
  // Controls above K30 are clamped by the engine and would not read back the same, so they are
  // refused along with zero, negatives and NaN; 1 + log2(w) / 10 undoes the exponential law, so w
  // = 0.5 stores 0.9.
  if (!(w > 0 && w <= K[30][0])) return std::nullopt;
  if (fieldOf(c.params, biquad::square)) return std::sqrt(w);
  return finite(1 + std::log2(w) / 10);
}
double cutoffControl(double v, const UnitContext& c) {
  // Clamped to K30 as the engine does, so any stored value past the cap reads back as the capped
  // frequency.
  if (fieldOf(c.params, biquad::square)) return std::min(v * v, K[30][0]);
  return std::min(std::exp2((v - 1) * 10), K[30][0]);
}
// The Biquad's corner is w * pi radians per sample.
std::optional<double> biquadCutoffToValue(const Measure& m, const UnitContext& c) {
  // w is the fraction of half the rate, so 11025 Hz gives w = 0.5.
  return cutoffControlToValue(m.hertz(c.tempo) / (rate / 2), c);
}
std::optional<Measure> biquadCutoffFromValue(double v, const UnitContext& c) {
  return Measure{cutoffControl(v, c) * rate / 2, &unitNamed("Hz")};
}
// The Svf runs twice per sample with the coefficient w = 2 sin(pi f / (2 * 44100)).
std::optional<double> svfCutoffToValue(const Measure& m, const UnitContext& c) {
  const double hertz = m.hertz(c.tempo);
  // Frequencies outside (0, rate) are refused before the sine is taken; NaN fails the test too.
  if (!(hertz > 0 && hertz < rate)) return std::nullopt;
  return cutoffControlToValue(2 * std::sin(K[73][0] * hertz / (2 * rate)), c);
}
std::optional<Measure> svfCutoffFromValue(double v, const UnitContext& c) {
  // asin undoes the 2 sin(...) mapping of the line above to recover hertz from the control.
  return Measure{std::asin(cutoffControl(v, c) / 2) * 2 * rate / K[73][0], &unitNamed("Hz")};
}

// ---- One-pole corners (OnePole pole, DcBlocker radius): pole = e^(-2 pi f / 44100).
std::optional<double> poleToValue(const Measure& m, const UnitContext& c) {
  const double hertz = m.hertz(c.tempo);
  // 0 Hz stores a pole of exactly 1; negative and NaN frequencies are refused.
  if (!(hertz >= 0)) return std::nullopt;
  return std::exp(-K[74][0] * hertz / rate);
}
std::optional<Measure> poleFromValue(double v, const UnitContext&) {
  // Only poles in (0, 1] have a corner; the log of such a pole is zero or negative, so the
  // frequency read back is never negative.
  if (!(v > 0 && v <= 1)) return std::nullopt;
  return Measure{-std::log(v) * rate / K[74][0], &unitNamed("Hz")};
}
// The DcBlocker takes radii up to K25 only.
std::optional<double> radiusToValue(const Measure& m, const UnitContext& c) {
  std::optional<double> v = poleToValue(m, c);
  // Radii above K25 are refused, which sets the lowest corner this input accepts; reading back
  // reuses poleFromValue.
  if (!v || *v > K[25][0]) return std::nullopt;
  return v;
}

// ---- EnvelopeFollower and Compressor times: value * K37 samples to close
// 99 % of the way (ten times that for a release); values below a floor
// count as the floor.
std::optional<double> timeFactorToValue(const Measure& m, const UnitContext& c, double samplesPerUnit, double floor) {
  const double v = m.seconds(c.tempo) * rate / samplesPerUnit;
  // Values below the floor are refused because the engine treats them as the floor, so they would
  // not read back as written.
  if (!(v >= floor)) return std::nullopt;
  return finite(v);
}
std::optional<Measure> timeFactorFromValue(double v, double samplesPerUnit, double floor) {
  // Stored values below the floor read back as the floor's time, as the engine uses them.
  return Measure{std::max(v, floor) * samplesPerUnit / rate * 1000, &unitNamed("ms")};
}
std::optional<double> followerAttackToValue(const Measure& m, const UnitContext& c) {
  return timeFactorToValue(m, c, K[37][0], K[22][0]);
}
std::optional<Measure> followerAttackFromValue(double v, const UnitContext&) {
  return timeFactorFromValue(v, K[37][0], K[22][0]);
}
std::optional<double> followerReleaseToValue(const Measure& m, const UnitContext& c) {
  // A release uses samplesPerUnit scaled by K15, so the same time stores a smaller value than an
  // attack.
  return timeFactorToValue(m, c, K[37][0] * K[15][0], K[22][0]);
}
std::optional<Measure> followerReleaseFromValue(double v, const UnitContext&) {
  return timeFactorFromValue(v, K[37][0] * K[15][0], K[22][0]);
}
// A compressor time of 0 is instantaneous (it counts as K26, well under a sample).
std::optional<double> compressorTimeToValue(const Measure& m, const UnitContext& c, double samplesPerUnit) {
  // Exactly 0 is stored as 0 and accepted; any other time below the K26 floor is refused by
  // timeFactorToValue.
  if (m.seconds(c.tempo) == 0) return 0.0;
  return timeFactorToValue(m, c, samplesPerUnit, K[26][0]);
}
std::optional<Measure> compressorTimeFromValue(double v, double samplesPerUnit) {
  // Zero and negative values read back as 0 ms.
  if (v <= 0) return Measure{0, &unitNamed("ms")};
  return timeFactorFromValue(v, samplesPerUnit, K[26][0]);
}
std::optional<double> compressorAttackToValue(const Measure& m, const UnitContext& c) {
  return compressorTimeToValue(m, c, K[37][0]);
}
std::optional<Measure> compressorAttackFromValue(double v, const UnitContext&) {
  return compressorTimeFromValue(v, K[37][0]);
}
std::optional<double> compressorReleaseToValue(const Measure& m, const UnitContext& c) {
  return compressorTimeToValue(m, c, K[37][0] * K[15][0]);
}
std::optional<Measure> compressorReleaseFromValue(double v, const UnitContext&) {
  return compressorTimeFromValue(v, K[37][0] * K[15][0]);
}

// ---- A length of the beat table as entry / 32, the entry found to six digits.
std::optional<int> beatTableEntry(double beats) {
  // Returns the first of the 33 entries within a relative 2e-6, so a float-rounded third of a beat
  // still matches its entry.
  for (int i = 0; i <= 32; ++i)
    if (std::fabs(beatTable[i] - beats) <= 2e-6 * beats) return i;
  return std::nullopt;
}
Measure beatTableMeasure(double v) {
  // The value is clamped to [0, 1] and truncated after scaling by 32, so 0.5 picks entry 16 and
  // 1.0 picks entry 32.
  const int i = static_cast<int>(std::clamp(v, 0.0, 1.0) * 32);
  return Measure{beatTable[i], &unitNamed(beatTable[i] == 1 ? "beat" : "beats")};
}

// ---- Delay times (Delay, DelayAllpass, FeedbackDelay), by the mode field:
// tempo picks a length of the beat table; short, medium, long and samples
// scale the value to samples; pitch and periods follow the note and take no
// time. The line holds 4 to 176399 samples.
double delaySamplesPerUnit(uint32_t mode) {
  // Short, medium and long scale the value by their own sample counts; samples mode and any other
  // mode count one sample per unit.
  switch (mode) {
    case delay::shortMode: return K[54][0];
    case delay::mediumMode: return K[37][0];
    case delay::longMode: return K[8][0] * K[24][0];
    default: return 1;
  }
}
std::optional<double> delayTimeToValue(const Measure& m, const UnitContext& c) {
  const uint32_t mode = fieldOf(c.params, delay::mode);
  // Pitch and periods modes follow the note, so a time cannot be turned into a value for them.
  if (mode == delay::pitchMode || mode == delay::periodsMode) return std::nullopt;
  if (mode == delay::tempoMode) {
    std::optional<int> entry = beatTableEntry(m.beats(c.tempo));
    if (!entry) return std::nullopt;
    // The entry index over 32 lands exactly on that entry when the engine truncates value * 32.
    return *entry / 32.0;
  }
  const double samples = m.seconds(c.tempo) * rate;
  // Lengths outside the range the line holds (quoted in delayTimeReach) are refused, as is NaN.
  if (!(samples >= K[9][0] && samples <= K[9][0] * rate - 1)) return std::nullopt;
  return samples / delaySamplesPerUnit(mode);
}
std::optional<Measure> delayTimeFromValue(double v, const UnitContext& c) {
  const uint32_t mode = fieldOf(c.params, delay::mode);
  // NaN and the note-following modes have no time to show.
  if (mode == delay::pitchMode || mode == delay::periodsMode || std::isnan(v)) return std::nullopt;
  if (mode == delay::tempoMode) return beatTableMeasure(v);
  return Measure{v * delaySamplesPerUnit(mode) / rate * 1000, &unitNamed("ms")};
}
std::string delayTimeReach(const UnitContext& c) {
  switch (fieldOf(c.params, delay::mode)) {
    case delay::tempoMode: return beatTableLengths;
    case delay::pitchMode:
    case delay::periodsMode: return "no time in this mode, which follows the note: give a plain number";
    default: return "4 samples (0.0907 ms) to 176399 samples (3.99998 s)";
  }
}

// ---- Lfo rate. Free: max(value, 0)^5 * K22 cycles per sample. With sync:
// 0.5 is one cycle per beat and each 12/128 doubles it.
std::optional<double> lfoRateToValue(const Measure& m, const UnitContext& c) {
  // With sync, each doubling of cycles per beat adds 12/128, so 2 cycles per beat store 0.5 +
  // 12/128 = 0.59375.
  if (fieldOf(c.params, lfo::sync)) {
    const double cycles = m.cyclesPerBeat(c.tempo);
    if (!(cycles > 0)) return std::nullopt;
    return finite(0.5 + std::log2(cycles) * 12 / 128);
  }
  const double hertz = m.hertz(c.tempo);
  if (!(hertz >= 0)) return std::nullopt;
  // The fifth root undoes the engine's fifth power; negative rates and NaN are refused above.
  return finite(std::pow(hertz / (K[22][0] * rate), 0.2));
}
std::optional<Measure> lfoRateFromValue(double v, const UnitContext& c) {
  if (fieldOf(c.params, lfo::sync)) {
    // Read back as beats per cycle, so 0.59375 gives 2^(-1) = 0.5 beats.
    const double beats = std::exp2(-(v - 0.5) * 128 / 12);
    return Measure{beats, &unitNamed(beats == 1 ? "beat" : "beats")};
  }
  // Negative values clamp to 0, reading back as 0 Hz.
  const double r = std::max(v, 0.0);
  return Measure{r * r * r * r * r * K[22][0] * rate, &unitNamed("Hz")};
}

// ---- VoiceManager glide: clamp(value, 0, 1) * 32 truncated picks a length
// from the beat table (floats: 1/3 is matched to six digits). 0 is no glide, so the first length is stored as 1/64.
std::optional<double> glideToValue(const Measure& m, const UnitContext& c) {
  std::optional<int> entry = beatTableEntry(m.beats(c.tempo));
  if (!entry) return std::nullopt;
  // A stored 0 means no glide, so the first length is stored as 1/64 instead; 1/64 * 32 = 0.5
  // still truncates to entry 0.
  return *entry == 0 ? 1.0 / 64 : *entry / 32.0;
}
std::optional<Measure> glideFromValue(double v, const UnitContext&) {
  // Zero is no glide, so there is no length to show.
  if (v == 0 || std::isnan(v)) return std::nullopt;
  return beatTableMeasure(v);
}

// Up to six significant digits, never in exponent form.
std::string plainNumber(double v, int digits) {
  // %g first rounds to the requested significant digits, then the magnitude of that rounded number
  // sets how many decimals %f prints, so no exponent appears: 1234.5 at 2 digits rounds to 1200
  // and prints "1200", and 0.000123456 at 3 digits prints "0.000123".
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
  const double rounded = std::strtod(buffer, nullptr);
  const int magnitude = rounded == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(rounded))));
  std::snprintf(buffer, sizeof buffer, "%.*f", std::max(0, digits - 1 - magnitude), rounded);
  std::string text = buffer;
  // Trailing zeros are stripped only when a point is present, so integers such as "1200" keep
  // theirs.
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text == "-0" ? "0" : text;
}

}  // namespace

const UnitWord* findUnit(std::string_view word) {
  // Exact, case-sensitive match; an unknown word gives nullptr.
  for (const UnitWord& u : unitWords)
    if (word == u.word) return &u;
  return nullptr;
}

std::string unknownUnit(std::string_view word, std::string_view number) {
  std::string words;
  for (const UnitWord& u : unitWords) words += (words.empty() ? "" : ", ") + std::string(u.word);
  return "unknown unit '" + std::string(word) + "' after " + std::string(number) + "; the units are " + words;
}

// Frequency units convert directly; any other unit is taken as a period, so 500 ms or 1 beat at
// 120 gives 2 Hz; hertz and seconds call each other only for the opposite quantity, so they never
// loop.
double Measure::hertz(double tempo) const {
  if (unit->quantity == Quantity::frequency) return number * unit->scale;
  return 1 / seconds(tempo);
}
double Measure::seconds(double tempo) const {
  if (unit->quantity == Quantity::frequency) return 1 / hertz(tempo);
  return unit->beats ? number * 60 / tempo : number * unit->scale;
}
// Beat units are returned as written; others go through seconds, so 1 s at 120 is 2 beats.
double Measure::beats(double tempo) const { return unit->beats ? number : seconds(tempo) * tempo / 60; }
double Measure::cyclesPerBeat(double tempo) const {
  // 4 Hz at a tempo of 120 is 2 cycles per beat; a period of 2 beats is 0.5.
  if (unit->quantity == Quantity::frequency) return hertz(tempo) * 60 / tempo;
  return 1 / beats(tempo);
}

bool takesUnit(const InputUnits& units, const UnitWord& unit) {
  // A frequency input also accepts a time, which the converters read as a period.
  return unit.quantity == units.quantity || (units.quantity == Quantity::frequency && unit.quantity == Quantity::time);
}

const char* unitsTaken(Quantity quantity) {
  switch (quantity) {
    case Quantity::frequency: return "Hz, kHz or a period in ms, s or beats";
    case Quantity::time: return "ms, s or beats";
    case Quantity::pitch: return "st or cents";
    case Quantity::level: return "dB";
  }
  // Reached only for a value outside the enum's four cases.
  return "";
}

std::optional<float> storedValue(const InputUnits& units, const Measure& m, const UnitContext& context) {
  std::optional<double> v = units.toValue(m, context);
  // A result finite as a double may still overflow a float, for example 1e300, and is refused.
  if (!v || !std::isfinite(static_cast<float>(*v))) return std::nullopt;
  return static_cast<float>(*v);
}

std::optional<std::string> unitText(const InputUnits& units, float value, const UnitContext& context,
                                    std::string& approximate) {
  // Tries 1 to 6 significant digits and keeps the shortest text whose parsed number stores back to
  // the same float bits; memcmp compares bits, so 0 and -0 differ. If none matches, approximate
  // receives the 6-digit text and nullopt is returned, so callers must check it.
  approximate.clear();
  std::optional<Measure> m = units.fromValue(value, context);
  if (!m || !std::isfinite(m->number)) return std::nullopt;
  for (int digits = 1; digits <= 6; ++digits) {
    const std::string text = plainNumber(m->number, digits);
    std::optional<float> back = storedValue(units, Measure{std::strtod(text.c_str(), nullptr), m->unit}, context);
    if (back && std::memcmp(&*back, &value, sizeof value) == 0) return text + " " + m->unit->word;
  }
  approximate = plainNumber(m->number, 6) + " " + m->unit->word;
  return std::nullopt;
}

namespace units {
// Each entry pairs the accepted quantity with its two converters and the reach shown to the user;
// delayTime gives a function instead of fixed text because its reach depends on the mode field.
const InputUnits oscillatorFrequency{Quantity::frequency, frequencyToValue, frequencyFromValue, "any frequency a float holds"};
const InputUnits transpose{Quantity::pitch, transposeToValue, transposeFromValue, "any pitch a float holds"};
const InputUnits fineTune{Quantity::pitch, fineToValue, fineFromValue, "any pitch a float holds"};
const InputUnits linearGain{Quantity::level, linearToValue, linearFromValue, "levels up to +770 dB"};
const InputUnits envelopeTime{Quantity::time, envelopeTimeToValue, envelopeTimeFromValue,
                              "one sample (0.0227 ms) or longer"};
const InputUnits envelopeGain{Quantity::level, envelopeGainToValue, envelopeGainFromValue, "levels up to +770 dB"};
const InputUnits lfoRate{Quantity::frequency, lfoRateToValue, lfoRateFromValue, "0 Hz or more, or a positive period"};
const InputUnits glide{Quantity::time, glideToValue, glideFromValue, beatTableLengths};
const InputUnits levelLaw{Quantity::level, levelLawToValue, levelLawFromValue, "any level a float holds"};
const InputUnits cubedGain{Quantity::level, cubedGainToValue, cubedGainFromValue, "levels up to +2311 dB"};
const InputUnits biquadCutoff{Quantity::frequency, biquadCutoffToValue, biquadCutoffFromValue,
                              "above 0 Hz up to 21998 Hz"};
const InputUnits svfCutoff{Quantity::frequency, svfCutoffToValue, svfCutoffFromValue, "above 0 Hz up to 14661 Hz"};
const InputUnits poleCorner{Quantity::frequency, poleToValue, poleFromValue, "0 Hz or more"};
const InputUnits radiusCorner{Quantity::frequency, radiusToValue, poleFromValue, "0.369 Hz or more"};
const InputUnits followerAttack{Quantity::time, followerAttackToValue, followerAttackFromValue,
                                "0.128 ms or longer"};
const InputUnits followerRelease{Quantity::time, followerReleaseToValue, followerReleaseFromValue,
                                 "1.28 ms or longer"};
const InputUnits compressorAttack{Quantity::time, compressorAttackToValue, compressorAttackFromValue,
                                  "0 ms, or 0.00128 ms or longer"};
const InputUnits compressorRelease{Quantity::time, compressorReleaseToValue, compressorReleaseFromValue,
                                   "0 ms, or 0.0128 ms or longer"};
const InputUnits delayTime{Quantity::time, delayTimeToValue, delayTimeFromValue, nullptr, delayTimeReach};
}  // namespace units

}  // namespace dvz
