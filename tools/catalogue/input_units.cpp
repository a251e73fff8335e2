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
#include "nodes/envelope.h"
#include "nodes/oscillator.h"

namespace dvz {

namespace {

constexpr double rate = sampleRate;

const UnitWord unitWords[] = {
    {"Hz", Quantity::frequency, 1},      {"kHz", Quantity::frequency, 1000}, {"ms", Quantity::time, 0.001},
    {"s", Quantity::time, 1},            {"beat", Quantity::time, 1, true}, {"beats", Quantity::time, 1, true},
    {"st", Quantity::pitch, 1},          {"semitone", Quantity::pitch, 1},   {"semitones", Quantity::pitch, 1},
    {"cent", Quantity::pitch, 0.01},     {"cents", Quantity::pitch, 0.01},   {"dB", Quantity::level, 1},
};

const UnitWord& unitNamed(std::string_view word) { return *findUnit(word); }

std::optional<double> finite(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

// ---- Oscillator frequency: each sample advances the phase by value / 2 cycles.
std::optional<double> frequencyToValue(const Measure& m, const UnitContext& c) { return finite(m.hertz(c.tempo) * 2 / rate); }
std::optional<Measure> frequencyFromValue(double v, const UnitContext&) {
  return Measure{v * rate / 2, &unitNamed("Hz")};
}

// ---- transpose: 2^(value * 128 / 12) times the frequency.
std::optional<double> transposeToValue(const Measure& m, const UnitContext&) { return m.semitones() / 128; }
std::optional<Measure> transposeFromValue(double v, const UnitContext&) { return Measure{v * 128, &unitNamed("st")}; }

// ---- Oscillator fine: value / 100 is added to transpose, so 1/128 per cent.
std::optional<double> fineToValue(const Measure& m, const UnitContext&) { return m.semitones() * 100 / 128; }
std::optional<Measure> fineFromValue(double v, const UnitContext&) { return Measure{v * 128, &unitNamed("cents")}; }

// ---- a linear factor in dB.
std::optional<double> linearToValue(const Measure& m, const UnitContext&) {
  return finite(std::pow(10.0, m.decibels() / 20));
}
std::optional<Measure> linearFromValue(double v, const UnitContext&) {
  if (!(v > 0)) return std::nullopt;
  return Measure{20 * std::log10(v), &unitNamed("dB")};
}

// ---- Envelope stages: max(value, 0)^3 * K27 + 1 samples.
std::optional<double> envelopeTimeToValue(const Measure& m, const UnitContext& c) {
  const double samples = m.seconds(c.tempo) * rate;
  if (!(samples >= 1)) return std::nullopt;
  return finite(std::cbrt((samples - 1) / K[27][0]));
}
std::optional<Measure> envelopeTimeFromValue(double v, const UnitContext&) {
  const double t = std::max(v, 0.0);
  return Measure{(t * t * t * K[27][0] + 1) / rate * 1000, &unitNamed("ms")};
}

// ---- Envelope gain: with logGain 2^((value - 0.75) * 128 / 6), else linear.
std::optional<double> envelopeGainToValue(const Measure& m, const UnitContext& c) {
  if (!fieldOf(c.params, envelope::logGain)) return linearToValue(m, c);
  return 0.75 + m.decibels() / 20 * std::log2(10.0) * 6 / 128;
}
std::optional<Measure> envelopeGainFromValue(double v, const UnitContext& c) {
  if (!fieldOf(c.params, envelope::logGain)) return linearFromValue(v, c);
  return Measure{(v - 0.75) * 128 / 6 * 20 / std::log2(10.0), &unitNamed("dB")};
}

// ---- Lfo rate. Free: max(value, 0)^5 * K22 cycles per sample. With sync:
// 0.5 is one cycle per beat and each 12/128 doubles it.
std::optional<double> lfoRateToValue(const Measure& m, const UnitContext& c) {
  if (fieldOf(c.params, lfo::sync)) {
    const double cycles = m.cyclesPerBeat(c.tempo);
    if (!(cycles > 0)) return std::nullopt;
    return finite(0.5 + std::log2(cycles) * 12 / 128);
  }
  const double hertz = m.hertz(c.tempo);
  if (!(hertz >= 0)) return std::nullopt;
  return finite(std::pow(hertz / (K[22][0] * rate), 0.2));
}
std::optional<Measure> lfoRateFromValue(double v, const UnitContext& c) {
  if (fieldOf(c.params, lfo::sync)) {
    const double beats = std::exp2(-(v - 0.5) * 128 / 12);
    return Measure{beats, &unitNamed(beats == 1 ? "beat" : "beats")};
  }
  const double r = std::max(v, 0.0);
  return Measure{r * r * r * r * r * K[22][0] * rate, &unitNamed("Hz")};
}

// ---- VoiceManager glide: clamp(value, 0, 1) * 32 truncated picks a length
// from the beat table (floats: 1/3 is matched to six digits). 0 is no glide, so the first length is stored as 1/64.
std::optional<double> glideToValue(const Measure& m, const UnitContext& c) {
  const double beats = m.beats(c.tempo);
  for (int i = 0; i <= 32; ++i)
    if (std::fabs(beatTable[i] - beats) <= 2e-6 * beats) return i == 0 ? 1.0 / 64 : i / 32.0;
  return std::nullopt;
}
std::optional<Measure> glideFromValue(double v, const UnitContext&) {
  if (v == 0 || std::isnan(v)) return std::nullopt;
  const int i = static_cast<int>(std::clamp(v, 0.0, 1.0) * 32);
  return Measure{beatTable[i], &unitNamed(beatTable[i] == 1 ? "beat" : "beats")};
}

// Up to six significant digits, never in exponent form.
std::string plainNumber(double v, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
  const double rounded = std::strtod(buffer, nullptr);
  const int magnitude = rounded == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(rounded))));
  std::snprintf(buffer, sizeof buffer, "%.*f", std::max(0, digits - 1 - magnitude), rounded);
  std::string text = buffer;
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text == "-0" ? "0" : text;
}

}  // namespace

const UnitWord* findUnit(std::string_view word) {
  for (const UnitWord& u : unitWords)
    if (word == u.word) return &u;
  return nullptr;
}

double Measure::hertz(double tempo) const {
  if (unit->quantity == Quantity::frequency) return number * unit->scale;
  return 1 / seconds(tempo);
}
double Measure::seconds(double tempo) const {
  if (unit->quantity == Quantity::frequency) return 1 / hertz(tempo);
  return unit->beats ? number * 60 / tempo : number * unit->scale;
}
double Measure::beats(double tempo) const { return unit->beats ? number : seconds(tempo) * tempo / 60; }
double Measure::cyclesPerBeat(double tempo) const {
  if (unit->quantity == Quantity::frequency) return hertz(tempo) * 60 / tempo;
  return 1 / beats(tempo);
}

bool takesUnit(const InputUnits& units, const UnitWord& unit) {
  return unit.quantity == units.quantity || (units.quantity == Quantity::frequency && unit.quantity == Quantity::time);
}

const char* unitsTaken(Quantity quantity) {
  switch (quantity) {
    case Quantity::frequency: return "Hz, kHz or a period in ms, s or beats";
    case Quantity::time: return "ms, s or beats";
    case Quantity::pitch: return "st or cents";
    case Quantity::level: return "dB";
  }
  return "";
}

std::optional<float> storedValue(const InputUnits& units, const Measure& m, const UnitContext& context) {
  std::optional<double> v = units.toValue(m, context);
  if (!v || !std::isfinite(static_cast<float>(*v))) return std::nullopt;
  return static_cast<float>(*v);
}

std::optional<std::string> unitText(const InputUnits& units, float value, const UnitContext& context,
                                    std::string& approximate) {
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
const InputUnits oscillatorFrequency{Quantity::frequency, frequencyToValue, frequencyFromValue, "any frequency a float holds"};
const InputUnits transpose{Quantity::pitch, transposeToValue, transposeFromValue, "any pitch a float holds"};
const InputUnits fineTune{Quantity::pitch, fineToValue, fineFromValue, "any pitch a float holds"};
const InputUnits linearGain{Quantity::level, linearToValue, linearFromValue, "levels up to +770 dB"};
const InputUnits envelopeTime{Quantity::time, envelopeTimeToValue, envelopeTimeFromValue,
                              "one sample (0.0227 ms) or longer"};
const InputUnits envelopeGain{Quantity::level, envelopeGainToValue, envelopeGainFromValue, "levels up to +770 dB"};
const InputUnits lfoRate{Quantity::frequency, lfoRateToValue, lfoRateFromValue, "0 Hz or more, or a positive period"};
const InputUnits glide{Quantity::time, glideToValue, glideFromValue,
                       "a length of the beat table: 1/32, 1/24, 3/64, 1/16, 1/12, 3/32, 1/8, 1/6, 3/16, 1/4, 1/3, "
                       "3/8, 1/2, 2/3, 3/4, 1, 4/3, 3/2, 2, 8/3, 3, 4, 6, 5/2, 7/2, 9/2, 11/2, 13/2, 15/2, 5 or 7 beats"};
}  // namespace units

}  // namespace dvz
