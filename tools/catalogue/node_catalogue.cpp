// The node types as the song language sees them. Input names follow each
// type's input table; defaults are the values a musician would reach for
// first, and every one of them is an exact single-precision float so that a
// left-out input and the same number written out build the same patch.
#include "tools/catalogue/node_catalogue.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "nodes/arithmetic.h"
#include "nodes/biquad.h"
#include "nodes/compressor.h"
#include "nodes/constants.h"
#include "nodes/delays.h"
#include "nodes/envelope.h"
#include "nodes/equalizer.h"
#include "nodes/first_order.h"
#include "nodes/formant.h"
#include "nodes/formula.h"
#include "nodes/noise.h"
#include "nodes/oscillator.h"
#include "nodes/samples.h"
#include "nodes/shapers.h"
#include "nodes/svf.h"
#include "nodes/voices.h"

namespace dvz {

namespace {

using Inputs = std::vector<InputDescription>;
using Fields = std::vector<ParamField>;
// Marks an input with no default. inputDefault hands this back as none, so such an input has no
// value to fall back on when a song leaves it out.
constexpr std::optional<float> given = std::nullopt;

// Each word names a value of the waveform field. Values that are not listed have no word here.
const std::vector<FieldValueName> waveformWords = {
    {"sine", 0}, {"saw", 1}, {"pulse", 2}, {"triangle", 5}, {"random", 8}};

// Left out, shape gives each waveform the sound of its name: a full sine, a
// rising saw, a square, a symmetric triangle, a random glide over the whole
// period.
const std::vector<DefaultForField> oscillatorShapes = {{"waveform", waveform::sineBurst, 1.0f},
                                                       {"waveform", waveform::randomGlide, 1.0f}};
// When an Lfo's waveform is pulse or trianglePair, a left-out shape is 0.5. For any other waveform
// no entry matches, so inputDefault falls back to the shape input's own 1.0.
const std::vector<DefaultForField> lfoShapes = {{"waveform", waveform::pulse, 0.5f},
                                                {"waveform", waveform::trianglePair, 0.5f}};

// A one-bit field with default 0. Its keyword is also the only word it names, with value 1, so
// writing the word alone sets the bit.
ParamField flag(const char* word, ParamBits bit) { return ParamField{word, bit, 0, {{word, 1}}, {}}; }

// Biquad sections and Svf passes: 2n of them, except that n = 0 is one;
// the node record has room for eight sections or six passes.
std::vector<FieldValueName> cascadeCounts(uint32_t largestN) {
  // The index n is the stored field value and the string is the count it stands for. For example,
  // cascadeCounts(3) yields "1", "2", "4", "6" with values 0 to 3. largestN must stay at most 4,
  // the last index of counts.
  static const char* const counts[] = {"1", "2", "4", "6", "8"};
  std::vector<FieldValueName> names;
  for (uint32_t n = 0; n <= largestN; ++n) names.push_back({counts[n], n});
  return names;
}

// The row index is the stored field value: sopranoA is 0, altoA is 5 and bassU is 24. The loop
// bound of 25 matches the array.
std::vector<FieldValueName> formantRows() {
  static const char* const rows[25] = {
      "sopranoA",      "sopranoE",      "sopranoI",      "sopranoO",      "sopranoU",
      "altoA",         "altoE",         "altoI",         "altoO",         "altoU",
      "countertenorA", "countertenorE", "countertenorI", "countertenorO", "countertenorU",
      "tenorA",        "tenorE",        "tenorI",        "tenorO",        "tenorU",
      "bassA",         "bassE",         "bassI",         "bassO",         "bassU"};
  std::vector<FieldValueName> names;
  // Each of the 25 names gets its position in the array as its value.
  for (uint32_t row = 0; row < 25; ++row) names.push_back({rows[row], row});
  return names;
}

// Delay, DelayAllpass and FeedbackDelay share these mode words. The time input reads its units
// through units::delayTime, which depends on this field.
const std::vector<FieldValueName> delayModes = {{"tempo", 0}, {"short", 1},   {"medium", 2}, {"long", 3},
                                                {"pitch", 4}, {"periods", 5}, {"samples", 6}};

// Sampler and SampleWavetable share these source fields and each appends its own flags after them.
// As a result, source and slot come first in both field lists.
Fields samplerSource() {
  return {ParamField{"source", sampleSource::source, 0, {{"fromInput", 1}}, {}},
          ParamField{"slot", sampleSource::slot, 0, {}, {}, 31}};
}

// The order of the add calls matters. Catalogue keeps the first description of each name as the
// one found by name, while every description is still reachable by its type code.
std::vector<NodeTypeDescription> buildCatalogue() {
  std::vector<NodeTypeDescription> all;
  // Descriptions are moved into the vector one by one. Pointers into it are taken only after the
  // whole vector is built, so growth while adding does not leave any pointer dangling.
  auto add = [&](NodeTypeDescription d) { all.push_back(std::move(d)); };

  // Arithmetic and logic
  add({.name = "Mul", .type = type::Mul, .summary = "product b * a",
       .inputs = Inputs{{"a", given, "factor"}, {"b", given, "factor"}}, .positional = true});
  // The gain uses linearGain units, so a song may write it as a level in dB instead of a factor.
  add({.name = "ChannelOutput", .type = type::ChannelOutput, .summary = "output stage of a channel; sleeps when silent",
       .inputs = Inputs{{"signal", given, "the channel's sum"}, {"gain", 1.0f, "output gain", &units::linearGain}}});
  add({.name = "Sum", .type = type::Sum, .summary = "sum of all inputs", .variadic = true, .positional = true});
  // Voices are stored as a code rather than a count: 0 is 64 voices and 3 is 8. The glide input
  // reads its value from the beat table through units::glide.
  add({.name = "VoiceManager", .type = type::VoiceManager, .summary = "plays one key range of a channel with a voice graph",
       .inputs = Inputs{{"voice", given, "root of the voice graph (a per-voice node)"},
                        {"transpose", 0.0f, "pitch offset, 1/128 per semitone", &units::transpose},
                        {"glide", 0.0f, "glide time from the beat table; non-zero makes the manager monophonic", &units::glide},
                        {"ticked", 0.0f, "evaluated with the manager, value not used"}},
       .paramWords = voiceManager::paramWords,
       .fields = Fields{ParamField{"lowKey", voiceManager::lowKey, 0, {}, {}, 127, true},
                        ParamField{"highKey", voiceManager::highKey, 127, {}, {}, 127, true},
                        ParamField{"voices", voiceManager::voices, 0, {}, {{"64", 0}, {"32", 1}, {"16", 2}, {"8", 3}}, 0, true}}});
  add({.name = "VoiceOut", .type = type::VoiceOut, .summary = "root of a voice graph; keeps the voice alive",
       .inputs = Inputs{{"signal", given, "the voice's sound"},
                        {"amplitude", 1.0f, "factor on the signal"},
                        {"alive", given, "non-zero while the voice sounds (a FlagProbe of the envelope)"}}});
  // With logGain set, units::envelopeGain reads the gain input on the level law instead of
  // linearly. The flag reaches that conversion through the params in UnitContext.
  add({.name = "Envelope", .type = type::Envelope, .summary = "attack-decay-sustain-release generator of a voice",
       .inputs = Inputs{{"attack", 0.0f, "attack time, cubic law (0.5 is about 1.2 s)", &units::envelopeTime},
                        {"decay", 0.2f, "decay time", &units::envelopeTime},
                        {"sustain", 1.0f, "sustain level, linear", &units::linearGain},
                        {"release", 0.1f, "release time", &units::envelopeTime},
                        {"gain", 1.0f, "output gain, linear or with logGain a level (0.75 unity)", &units::envelopeGain}},
       .paramWords = envelope::paramWords,
       .fields = Fields{flag("exponential", envelope::exponential), flag("logGain", envelope::logGain)}});
  // A left-out shape depends on the waveform field through lfoShapes. The sync flag changes how
  // units::lfoRate reads rate, as cycles per beat rather than a free rate.
  add({.name = "Lfo", .type = type::Lfo, .summary = "low-frequency modulation source",
       .inputs = Inputs{{"rate", 0.5f, "rate; with sync 0.5 is one cycle per beat", &units::lfoRate},
                        {"phase", 0.0f, "phase offset in cycles"},
                        {"shape", 1.0f, "waveform shape; left out: 1, 0.5 for pulse and triangle", nullptr, lfoShapes},
                        {"amount", 1.0f, "output factor", &units::linearGain}},
       .paramWords = lfo::paramWords,
       .fields = Fields{ParamField{"waveform", lfo::waveform, 0, waveformWords, {}, 0, true},
                        flag("negative", lfo::negative), flag("bipolar", lfo::bipolar), flag("sync", lfo::sync)}});
  // The unison field stores the voice count minus one: "1" is 0 and "8" is 7. A left-out shape
  // resolves through oscillatorShapes, so it becomes 1.0 only for the sineBurst and randomGlide
  // waveforms and stays 0.5 for the others.
  add({.name = "Oscillator", .type = type::Oscillator, .summary = "unison oscillator of five waveforms",
       .inputs = Inputs{{"frequency", 0.0f, "linear frequency, 1.0 = Nyquist; added to the tracked pitch", &units::oscillatorFrequency},
                        {"phase", 0.0f, "phase offset in cycles"},
                        {"shape", 0.5f, "pulse width, triangle skew, sine length, saw direction; left out: 1 for sine and random",
                         nullptr, oscillatorShapes},
                        {"transpose", 0.0f, "with track: pitch offset, 1/128 per semitone", &units::transpose},
                        {"fine", 0.0f, "with track: fine tune, 1/128 per cent", &units::fineTune},
                        {"gain", 1.0f, "output gain, linear", &units::linearGain}},
       .paramWords = oscillator::paramWords,
       .fields = Fields{ParamField{"waveform", oscillator::waveform, 0, waveformWords, {}, 0, true},
                        ParamField{"unison", oscillator::unison, 0, {},
                                   {{"1", 0}, {"2", 1}, {"3", 2}, {"4", 3}, {"5", 4}, {"6", 5}, {"7", 6}, {"8", 7}}},
                        flag("track", oscillator::track), flag("randomPhase", oscillator::randomPhase)}});
  add({.name = "Noise", .type = type::Noise, .summary = "white, pink or random-walk noise",
       .inputs = Inputs{{"colour", 0.0f, "0 white, 0.5 pink, 1 random walk"},
                        {"gain", 1.0f, "output gain, linear", &units::linearGain}}});
  // The sections field takes values 0 to 4, shown as 1, 2, 4, 6 or 8 sections.
  add({.name = "Biquad", .type = type::Biquad, .summary = "second-order filter sections",
       .inputs = Inputs{{"signal", given, "input"},
                        {"cutoff", 0.5f, "cutoff control; 0.1 per octave, 1.0 is the top", &units::biquadCutoff},
                        {"resonance", 0.0f, "Q = 2^(10 * resonance)"},
                        {"shelf", 0.75f, "shelf gain, 0.75 is 0 dB", &units::levelLaw}},
       .paramWords = biquad::paramWords,
       .fields = Fields{ParamField{"kind", biquad::kind, 0,
                                   {{"lowpass", 0}, {"highpass", 1}, {"bandpass", 2}, {"lowshelf", 7}, {"highshelf", 8}},
                                   {}, 0, true},
                        flag("square", biquad::square), flag("keytrack", biquad::keytrack),
                        ParamField{"sections", biquad::sections, 0, {}, cascadeCounts(4)}}});
  // The pole takes corner units through units::poleCorner. The zero of OneZero below has no units.
  add({.name = "OnePole", .type = type::OnePole, .summary = "one-pole smoothing filter",
       .inputs = Inputs{{"signal", given, "input"}, {"pole", 0.5f, "pole coefficient -1..1", &units::poleCorner}}});
  add({.name = "OneZero", .type = type::OneZero, .summary = "one-zero filter",
       .inputs = Inputs{{"signal", given, "input"}, {"zero", 0.5f, "zero coefficient -1..1"}}});
  add({.name = "Distortion", .type = type::Distortion, .summary = "saturating waveshaper",
       .inputs = Inputs{{"signal", given, "input"}, {"drive", 0.5f, "drive; negative expands"}}});
  add({.name = "Pan", .type = type::Pan, .summary = "equal-power panner",
       .inputs = Inputs{{"signal", given, "input"}, {"position", 0.5f, "0 left, 1 right"}}});
  // This has the same name as the first Mul, so findNodeType and allNodeTypes never return it. It
  // is reached only through describeNodeType(type::MulAlias).
  add({.name = "Mul", .type = type::MulAlias, .summary = "product b * a",
       .inputs = Inputs{{"a", given, "factor"}, {"b", given, "factor"}}, .positional = true});
  add({.name = "Div", .type = type::Div, .summary = "quotient a / b, 0 where b is 0",
       .inputs = Inputs{{"a", given, "dividend"}, {"b", given, "divisor"}}, .positional = true});
  add({.name = "Add", .type = type::Add, .summary = "sum b + a",
       .inputs = Inputs{{"a", given, "term"}, {"b", given, "term"}}, .positional = true});
  add({.name = "Sub", .type = type::Sub, .summary = "difference a - b",
       .inputs = Inputs{{"a", given, "minuend"}, {"b", given, "subtrahend"}}, .positional = true});
  add({.name = "Clip", .type = type::Clip, .summary = "symmetric clipper",
       .inputs = Inputs{{"signal", given, "input"}, {"limit", 1.0f, "limit (its magnitude)", &units::linearGain}}});
  // None of the three inputs has a default, so each must be given.
  add({.name = "Mix", .type = type::Mix, .summary = "crossfade (to - from) * amount + from",
       .inputs = Inputs{{"from", given, "value at amount 0"}, {"to", given, "value at amount 1"},
                        {"amount", given, "crossfade position"}}});
  // The second Sum, like the second Mul, is reachable only by its type code.
  add({.name = "Sum", .type = type::SumAlias, .summary = "sum of all inputs", .variadic = true, .positional = true});
  add({.name = "EnvelopeFollower", .type = type::EnvelopeFollower, .summary = "follows the magnitude of a signal",
       .inputs = Inputs{{"signal", given, "input"}, {"attack", 0.1f, "attack time", &units::followerAttack},
                        {"release", 0.1f, "release time (ten times slower)", &units::followerRelease}}});
  // The mode field picks the comparison, and its default 0 is "greater".
  add({.name = "Compare", .type = type::Compare, .summary = "1.0 where the comparison holds, else 0",
       .inputs = Inputs{{"a", given, "left operand"}, {"b", given, "right operand"}}, .positional = true,
       .paramWords = compare::paramWords,
       .fields = Fields{ParamField{"mode", compare::mode, 0,
                                   {{"greater", 0}, {"greaterOrEqual", 1}, {"equal", 2}, {"notEqual", 3}}, {}, 0, true}}});
  add({.name = "FlagProbe", .type = type::FlagProbe, .summary = "another node's flag as 1.0 or 0",
       .inputs = Inputs{{"source", given, "the node whose flag is read"}}, .positional = true});
  add({.name = "Gate", .type = type::Gate, .summary = "passes signal while open >= 0.5, freezing it otherwise",
       .inputs = Inputs{{"signal", given, "input, not evaluated while closed"}, {"open", given, "gate control"}}});
  add({.name = "Controller", .type = type::Controller, .summary = "a controller slot of a channel times scale",
       .inputs = Inputs{{"scale", 1.0f, "factor on the controller value"}},
       .paramWords = controller::paramWords,
       .fields = Fields{ParamField{"channel", controller::channel, 0, {}, {}, 15, true},
                        ParamField{"slot", controller::slot, 0, {}, {}, 127, true}}});
  add({.name = "Shaper", .type = type::Shaper, .summary = "saturating or expanding shaper",
       .inputs = Inputs{{"signal", given, "input"}, {"drive", 0.5f, "drive 0..1"}},
       .paramWords = shaper::paramWords,
       .fields = Fields{ParamField{"mode", shaper::mode, 0, {{"saturate", 0}, {"expand", 1}}, {}, 0, true}}});
  add({.name = "StereoWidth", .type = type::StereoWidth, .summary = "crossfade with the channel-swapped signal",
       .inputs = Inputs{{"signal", given, "input"}, {"width", 0.0f, "0 unchanged, 0.5 mono, 1 swapped"}}});
  // Time has no default, so the song must supply it. Its unit reading depends on the mode field.
  add({.name = "DelayAllpass", .type = type::DelayAllpass, .summary = "delay line with allpass interpolation",
       .inputs = Inputs{{"signal", given, "input"}, {"time", given, "delay time in the unit of the mode", &units::delayTime}},
       .paramWords = delay::paramWords,
       .fields = Fields{ParamField{"mode", delay::mode, 0, delayModes, {}, 15, true}}});
  // Unlike the plain delays, FeedbackDelay adds the pingpong flag after the shared mode field.
  add({.name = "FeedbackDelay", .type = type::FeedbackDelay, .summary = "echo with damped feedback and dry/wet mix",
       .inputs = Inputs{{"signal", given, "input"},
                        {"time", given, "delay time in the unit of the mode", &units::delayTime},
                        {"feedback", 0.5f, "feedback 0..1", &units::linearGain},
                        {"damping", 0.0f, "damping of the feedback 0..1"},
                        {"mix", 0.5f, "0 dry, 1 wet"}},
       .paramWords = feedbackDelay::paramWords,
       .fields = Fields{ParamField{"mode", feedbackDelay::mode, 0, delayModes, {}, 15, true},
                        flag("pingpong", feedbackDelay::pingpong)}});
  // The radius takes corner units through units::radiusCorner.
  add({.name = "DcBlocker", .type = type::DcBlocker, .summary = "removes a constant offset",
       .inputs = Inputs{{"signal", given, "input"}, {"radius", 0.995f, "pole radius", &units::radiusCorner}}});
  add({.name = "RandomValue", .type = type::RandomValue, .summary = "one random value drawn at the first evaluation",
       .inputs = Inputs{{"scale", 1.0f, "factor on the value", &units::linearGain}}});
  // Gain uses cubedGain units because the node cubes it.
  add({.name = "Reverb", .type = type::Reverb, .summary = "comb and allpass reverberator",
       .inputs = Inputs{{"signal", given, "input, also the dry signal"},
                        {"gain", 0.5f, "input gain (cubed)", &units::cubedGain},
                        {"room", 0.5f, "room size"},
                        {"damping", 0.5f, "damping 0..1"},
                        {"mix", 0.3f, "0 dry, 1 wet"},
                        {"width", 1.0f, "stereo width 0..1"}}});
  {
    // The signal input comes first, so the bands occupy input indices 1 to 10.
    Inputs bands{{"signal", given, "input"}};
    static const char* const bandNames[10] = {"band1", "band2", "band3", "band4", "band5",
                                              "band6", "band7", "band8", "band9", "band10"};
    static const char* const bandMeanings[10] = {"gain at 29 Hz",   "gain at 58 Hz",   "gain at 117 Hz",
                                                 "gain at 234 Hz",  "gain at 468 Hz",  "gain at 936 Hz",
                                                 "gain at 1874 Hz", "gain at 3771 Hz", "gain at 7735 Hz",
                                                 "gain at 17794 Hz"};
    // All ten bands default to 0.75, which is unity on the level law. The loop bound of 10 matches
    // both arrays.
    for (int b = 0; b < 10; ++b) bands.push_back({bandNames[b], 0.75f, bandMeanings[b], &units::levelLaw});
    add({.name = "Equalizer", .type = type::Equalizer, .summary = "ten-band graphic equaliser, 0.75 is unity",
         .inputs = std::move(bands)});
  }
  // A ratio of -0.25 is a compression by default. The threshold of 0.75 is full scale on the level
  // law.
  add({.name = "Compressor", .type = type::Compressor, .summary = "feed-forward compressor or expander",
       .inputs = Inputs{{"signal", given, "input the gain is applied to"},
                        {"sidechain", given, "input whose level drives the gain"},
                        {"threshold", 0.75f, "threshold, 0.75 is full scale", &units::levelLaw},
                        {"ratio", -0.25f, "below 0 compresses, above 0 expands"},
                        {"attack", 0.0f, "attack time", &units::compressorAttack},
                        {"release", 0.1f, "release time", &units::compressorRelease}}});
  add({.name = "Sampler", .type = type::Sampler, .summary = "plays a song sample or a sample source",
       .inputs = Inputs{{"source", 0.0f, "sample source node (with fromInput)"},
                        {"start", 0.0f, "start offset, fraction of the length"},
                        {"pitch", 0.0f, "pitch, 1.0 = 128 semitones", &units::transpose},
                        {"direction", 0.0f, "below 0.5 forward, else backward"},
                        {"loopStart", 0.0f, "loop point, fraction of the length"},
                        {"loopEnd", 1.0f, "loop point, fraction of the length"},
                        {"crossfade", 0.0f, "loop crossfade 0..1"}},
       .paramWords = sampler::paramWords,
       .fields = [] {
         // This lambda is run at once, so the fields are in the order source, slot, loop.
         Fields f = samplerSource();
         f.push_back(flag("loop", sampler::loop));
         return f;
       }()});
  // The response default is 1, which is "lowpass". cascadeCounts(3) allows 1, 2, 4 or 6 passes.
  add({.name = "Svf", .type = type::Svf, .summary = "state-variable filter",
       .inputs = Inputs{{"signal", given, "input"},
                        {"cutoff", 0.5f, "cutoff control, as for Biquad", &units::svfCutoff},
                        {"resonance", 0.0f, "resonance 0..1"}},
       .paramWords = svf::paramWords,
       .fields = Fields{ParamField{"response", svf::response, 1,
                                   {{"lowpass", 1}, {"highpass", 2}, {"notch", 3}, {"bandpass", 4}, {"peak", 9}}, {},
                                   15, true},
                        flag("square", svf::square), flag("keytrack", svf::keytrack),
                        ParamField{"passes", svf::passes, 0, {}, cascadeCounts(3)}}});
  add({.name = "Neg", .type = type::Neg, .summary = "sign flipped", .inputs = Inputs{{"a", given, "input"}},
       .positional = true});
  add({.name = "Sqrt", .type = type::Sqrt, .summary = "square root of max(a, 0)", .inputs = Inputs{{"a", given, "input"}},
       .positional = true});
  add({.name = "Max", .type = type::Max, .summary = "a if a > b, else b",
       .inputs = Inputs{{"a", given, "operand"}, {"b", given, "operand"}}, .positional = true});
  // SpeechSample has no inputs. It takes attached text instead.
  add({.name = "SpeechSample", .type = type::SpeechSample, .summary = "speech made from its attached text", .takesText = true});
  add({.name = "Delay", .type = type::Delay, .summary = "delay line with linear interpolation",
       .inputs = Inputs{{"signal", given, "input"}, {"time", given, "delay time in the unit of the mode", &units::delayTime}},
       .paramWords = delay::paramWords,
       .fields = Fields{ParamField{"mode", delay::mode, 0, delayModes, {}, 15, true}}});
  // DlsWave has no inputs; only the wave number field selects what it plays.
  add({.name = "DlsWave", .type = type::DlsWave, .summary = "a wave of the system's General MIDI DLS file",
       .paramWords = dlsWave::paramWords,
       .fields = Fields{ParamField{"wave", dlsWave::wave, 0, {}, {}, 511, true}}});
  add({.name = "Formula", .type = type::Formula, .summary = "a small program run every sample",
       .inputs = Inputs{{"in0", 0.0f, "read as in0"}, {"in1", 0.0f, "read as in1"}}});
  add({.name = "SampleWavetable", .type = type::SampleWavetable, .summary = "wavetable oscillator cut from a sample",
       .inputs = Inputs{{"source", 0.0f, "sample source node (with fromInput)"},
                        {"scan", 0.0f, "position across the cycles 0..1"},
                        {"pitch", 0.0f, "pitch, 1.0 = 128 semitones", &units::transpose},
                        {"sizes", given, "left: cycle length / 1024, right: segment length / 1024"},
                        {"counts", given, "left: cycle count / 1024, right: gap / 1024"}},
       .paramWords = sampleWavetable::paramWords,
       .fields = [] {
         // The fields are in the order source, slot, smooth, fixed.
         Fields f = samplerSource();
         f.push_back(flag("smooth", sampleWavetable::smooth));
         f.push_back(flag("fixed", sampleWavetable::fixed));
         return f;
       }()});
  add({.name = "Formant", .type = type::Formant, .summary = "five formants of a sung vowel",
       .inputs = Inputs{{"signal", given, "input"}, {"gain", 1.0f, "output gain", &units::linearGain}},
       .paramWords = formant::paramWords,
       .fields = Fields{ParamField{"row", formant::row, 0, formantRows(), {}, 0, true}}});
  // Each type code from VoiceFreq through VoiceSpare gets its own description. All of them are
  // named VoiceParam, so only the first becomes the one found by name. Every one carries the same
  // variants table, which maps a word to its type code.
  for (uint32_t type = type::VoiceFreq; type <= type::VoiceSpare; ++type) {
    add({.name = "VoiceParam", .type = type, .summary = "a value of the playing voice times scale",
         .inputs = Inputs{{"scale", 1.0f, "factor on the value"}},
         .variants = {{"freq", type::VoiceFreq},
                      {"noteValue", type::VoiceNoteValue},
                      {"velocity", type::VoiceVelocity},
                      {"trigger", type::VoiceTrigger},
                      {"gate", type::VoiceGate},
                      {"spare", type::VoiceSpare}}});
  }
  return all;
}

// Member order matters here. The descriptions are built first, then the constructor records
// pointers into them, and the vector is never changed afterwards, so the pointers stay valid. Each
// description's type must be below 128 to fit byType. When two descriptions share a code, the
// later one wins byType. The primary list holds the first description of each name, in the order
// they were added.
struct Catalogue {
  std::vector<NodeTypeDescription> descriptions = buildCatalogue();
  std::array<const NodeTypeDescription*, 128> byType{};
  std::vector<const NodeTypeDescription*> primary;  // one per name, in type order
  Catalogue() {
    for (const NodeTypeDescription& d : descriptions) {
      byType[d.type] = &d;
      bool seen = false;
      // This is a linear scan over the names already kept. Each later description with a repeated
      // name is skipped.
      for (const NodeTypeDescription* p : primary) seen = seen || std::string_view(p->name) == d.name;
      if (!seen) primary.push_back(&d);
    }
  }
};

// The catalogue is built once, on the first call. The standard makes this initialisation of a
// function-local static run exactly once even across threads.
const Catalogue& catalogue() {
  static const Catalogue instance;
  return instance;
}

}  // namespace

// Named inputs come first. The extra inputs of a variadic type are called in<k>. For example, Sum
// has no named inputs, so k = 3 gives "in3", and any k of 16 or more gives "in?".
const char* NodeTypeDescription::inputName(size_t k) const {
  static const char* const generic[16] = {"in0", "in1", "in2",  "in3",  "in4",  "in5",  "in6",  "in7",
                                          "in8", "in9", "in10", "in11", "in12", "in13", "in14", "in15"};
  if (k < inputs.size()) return inputs[k].name;
  return k < 16 ? generic[k] : "in?";
}

// This is an exact, case-sensitive keyword match. It returns null when the type has no such field.
const ParamField* NodeTypeDescription::field(std::string_view keyword) const {
  for (const ParamField& f : fields)
    if (keyword == f.keyword) return &f;
  return nullptr;
}

// Field-specific defaults are tried in order, and the first whose field currently holds the listed
// value wins. Otherwise the input's own default is used, which is none for a given input. For
// example, an Lfo with the pulse waveform gets shape 0.5, and one with any other waveform gets
// 1.0. An entry naming a field the type lacks is skipped.
std::optional<float> NodeTypeDescription::inputDefault(size_t k, uint32_t params) const {
  // The extra inputs of a variadic type default to 0, so they may be left out.
  if (k >= inputs.size()) return 0.0f;  // unnamed inputs of a variadic type
  for (const DefaultForField& d : inputs[k].defaultsForFields) {
    const ParamField* f = field(d.field);
    if (f && fieldValue(*f, params) == d.value) return d.inputDefault;
  }
  return inputs[k].defaultValue;
}

// Starting from all-zero params, each field's default is written into its own bits. A field whose
// default is 0 leaves its bits clear. For example, VoiceManager ends with highKey holding 127 and
// all other fields 0.
uint32_t NodeTypeDescription::defaultParams() const {
  uint32_t params = 0;
  for (const ParamField& f : fields) params = withField(f, params, f.defaultValue);
  return params;
}

// Codes of 128 or more give null, and so do codes no description claimed, because byType starts
// zero-filled.
const NodeTypeDescription* describeNodeType(uint32_t type) {
  return type < 128 ? catalogue().byType[type] : nullptr;
}

// Only the first description of each name is searched, with an exact, case-sensitive match.
const NodeTypeDescription* findNodeType(std::string_view name) {
  for (const NodeTypeDescription* d : catalogue().primary)
    if (name == d->name) return d;
  return nullptr;
}

namespace {

// The char is converted to unsigned char first, because std::tolower is undefined for negative
// values other than EOF.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Edits (insert, delete, replace) between a and b, ignoring case.
size_t editDistance(std::string_view a, std::string_view b) {
  // One row of the usual edit-distance table is kept. row[j] holds the distance between the part
  // of a processed so far and the first j characters of b.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // diagonal carries the previous row's value at j - 1, which is the cost base for a
    // substitution.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The three options are delete, insert, and substitute. A substitution costs nothing when
      // the letters match ignoring case. For example, "mull" against "Mul" ends at 1.
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) != lower(b[j - 1]))});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

// An exact match scores 0. A case-insensitive prefix of three or more letters that is shorter than
// the name scores 1. Anything else scores its edit distance. Only scores below 3 can win, and two
// names sharing the best score give null. For example, "Env" is a prefix of both Envelope and
// EnvelopeFollower, so both score 1 and there is no suggestion.
const NodeTypeDescription* likelyNodeType(std::string_view name) {
  const NodeTypeDescription* best = nullptr;
  size_t bestEdits = 3;  // more than two edits is another word, not a slip
  bool tie = false;
  for (const NodeTypeDescription* d : catalogue().primary) {
    const std::string_view typeName = d->name;
    const bool prefix = name.size() >= 3 && name.size() < typeName.size() &&
                        editDistance(name, typeName.substr(0, name.size())) == 0;
    // Because a full name is not shorter than itself, "Envelope" scores 0 against Envelope and 1
    // against EnvelopeFollower, so Envelope wins.
    const size_t edits = prefix ? 1 : editDistance(name, typeName);
    if (edits < bestEdits) {
      best = d;
      bestEdits = edits;
      // A strictly better score clears any tie found at the old score.
      tie = false;
    } else if (edits == bestEdits) {
      tie = true;
    }
  }
  return tie ? nullptr : best;
}

// This list holds one description per name, the same ones findNodeType searches.
const std::vector<const NodeTypeDescription*>& allNodeTypes() { return catalogue().primary; }

uint32_t fieldValue(const ParamField& field, uint32_t params) { return fieldOf(params, field.bits); }

// The field's mask is built by passing all ones through fieldBits, and that mask clears the
// field's bits. The new value is then ORed into the cleared bits, so the other fields keep their
// bits.
uint32_t withField(const ParamField& field, uint32_t params, uint32_t value) {
  return (params & ~fieldBits(field.bits, 0xFFFFFFFFu)) | fieldBits(field.bits, value);
}

// Two forms are accepted. The first is n followed by a number from 0 to 127. The second is a
// letter a to g in either case, an optional # or b, and an octave, giving (octave + 1) * 12 +
// semitone. For example, "a4" gives 5 * 12 + 9 = 69, and "bb3" gives 4 * 12 + 10 = 58. Octave -1
// is written only in the n form.
std::optional<int> parseNoteName(std::string_view text) {
  static const int semitones[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  if (text.size() < 2) return std::nullopt;
  if (text[0] == 'n') {
    int value = 0;
    for (char c : text.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 10 + (c - '0');
      // Checking inside the loop keeps a long run of digits from overflowing the int.
      if (value > 127) return std::nullopt;
    }
    return value;
  }
  char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  if (letter < 'a' || letter > 'g') return std::nullopt;
  int note = semitones[letter - 'a'];
  size_t pos = 1;
  // A 'b' right after the letter is a flat only when more text follows. So "b3" is the note b, 59,
  // and not a flat with no octave.
  if (text[pos] == '#') {
    ++note;
    ++pos;
  } else if (text[pos] == 'b' && pos + 1 < text.size()) {
    --note;
    ++pos;
  }
  // A name with an accidental but no octave, such as "c#", has no number and is rejected.
  if (pos >= text.size()) return std::nullopt;
  int octave = 0;
  for (char c : text.substr(pos)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    octave = octave * 10 + (c - '0');
    // Octave 10 passes this check, but even c10 gives 132 and fails the range check below. The
    // highest name is therefore "g9", which is 127.
    if (octave > 10) return std::nullopt;
  }
  int value = (octave + 1) * 12 + note;
  if (value < 0 || value > 127) return std::nullopt;
  return value;
}

// Names use lowercase sharps only, such as 61 giving "c#4". Notes below 12 and above 127 fall back
// to the n form, which parseNoteName reads back for 0 to 11.
std::string noteName(int note) {
  static const char* const names[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
  if (note < 12 || note > 127) return "n" + std::to_string(note);
  return names[note % 12] + std::to_string(note / 12 - 1);
}

}  // namespace dvz
