// Musical units on node inputs: `440 Hz`, `10 ms`, `7 st`, `-6 dB`. Each
// input that takes units has one InputUnits: the quantity it measures and
// the conversions to and from its stored value, written as the exact inverse
// of the node's own mapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dvz {

enum class Quantity { frequency, time, pitch, level };

// A unit word and its size in the quantity's base unit (Hz, seconds,
// semitones, dB); a beat's length follows the song's tempo instead.
struct UnitWord {
  const char* word;
  Quantity quantity;
  double scale;
  bool beats = false;
};

const UnitWord* findUnit(std::string_view word);
// The error for a word after a number that is no unit: `440Hzz`, `10 mss`.
std::string unknownUnit(std::string_view word, std::string_view number);

// What a conversion may depend on: the node's parameter fields and the
// song's tempo in beats per minute.
struct UnitContext {
  uint32_t params = 0;
  double tempo = 120;
};

// A number in a unit, as written or as shown.
struct Measure {
  double number;
  const UnitWord* unit;

  double hertz(double tempo) const;          // a time is a period
  double seconds(double tempo) const;        // a frequency is one period
  double beats(double tempo) const;
  double cyclesPerBeat(double tempo) const;  // a time is beats per cycle
  double semitones() const { return number * unit->scale; }
  double decibels() const { return number * unit->scale; }
};

struct InputUnits {
  Quantity quantity;
  // None where the input cannot reach the measure.
  std::optional<double> (*toValue)(const Measure&, const UnitContext&);
  // The stored value in the unit it reads best in; none where it has no
  // musical reading (a gain of 0 or below in dB).
  std::optional<Measure> (*fromValue)(double value, const UnitContext&);
  const char* reach;  // what the input can reach, for the error
  // Where that depends on the node's fields, instead of `reach`.
  std::string (*reachFor)(const UnitContext&) = nullptr;

  std::string reachText(const UnitContext& context) const { return reachFor ? reachFor(context) : reach; }
};

// Whether the input takes a unit: its quantity, or a time (a period) on a
// frequency.
bool takesUnit(const InputUnits& units, const UnitWord& unit);
// "Hz, kHz or a period in ms, s or beats"
const char* unitsTaken(Quantity quantity);

// The stored float for a measure, as the compiler stores it; none when it
// cannot be reached or does not fit a float.
std::optional<float> storedValue(const InputUnits& units, const Measure& m, const UnitContext& context);

// The measure as a song writes it, "440 Hz", when it builds exactly the
// stored value; else none, and `approximate` gets the unit reading to six
// digits ("439.99 Hz") where there is one.
std::optional<std::string> unitText(const InputUnits& units, float value, const UnitContext& context,
                                    std::string& approximate);

// The mappings, one per kind of input.
namespace units {
extern const InputUnits oscillatorFrequency;  // 1.0 is the Nyquist frequency
extern const InputUnits transpose;            // 1/128 per semitone
extern const InputUnits fineTune;             // 1/128 per cent
extern const InputUnits linearGain;           // a factor, in dB
extern const InputUnits envelopeTime;         // x^3 * 418381.75 + 1 samples
extern const InputUnits envelopeGain;         // linear, or with logGain 0.75 unity, +6/128 doubles
extern const InputUnits lfoRate;              // free: x^5 * 0.001 cycles per sample; sync: 0.5 one per beat
extern const InputUnits glide;                // one of the lengths of the beat table
extern const InputUnits levelLaw;             // 0.75 unity, each 6/128 doubles
extern const InputUnits cubedGain;            // a factor cubed (Reverb gain)
extern const InputUnits biquadCutoff;         // 2^(10 * (x - 1)) of 22050 Hz, or x^2 with square
extern const InputUnits svfCutoff;            // the same control, run twice per sample
extern const InputUnits poleCorner;           // pole e^(-2 pi f / 44100)
extern const InputUnits radiusCorner;         // the same, at most K25 (DcBlocker)
extern const InputUnits followerAttack;       // x * K37 samples to 99 %
extern const InputUnits followerRelease;      // ten times slower
extern const InputUnits compressorAttack;     // as the follower, 0 instantaneous
extern const InputUnits compressorRelease;
extern const InputUnits delayTime;            // by the mode field
}  // namespace units

}  // namespace dvz
