// The language's node catalogue against the engine's node type table and the
// node families' headers: every type the patch format knows is writable,
// every field sits on the bits the family reads, inputs are named in the
// family's order, and no two fields of a type claim the same bit.
#include <gtest/gtest.h>

#include <string_view>

#include "engine/node.h"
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
#include "tools/catalogue/node_catalogue.h"

namespace dvz {
namespace {

TEST(LangCatalogue, EveryTypeOfTheTableIsPartOfTheLanguageUnderItsName) {
  // Walks every type number in the engine's table, gaps included: a table entry without a name
  // must have no language description either.
  for (uint32_t type = 0; type < nodeTypeCount; ++type) {
    const NodeTypeInfo& entry = NodeTypeTable[type];
    const NodeTypeDescription* d = describeNodeType(type);
    if (!entry.name) {
      EXPECT_EQ(d, nullptr) << "type " << type << " has no entry in the table";
      continue;
    }
    // Constant is skipped before the description checks, so the catalogue need not describe it.
    if (type == type::Constant) continue;  // constants are pooled, never written as nodes
    ASSERT_NE(d, nullptr) << entry.name << " (type " << type << ")";
    EXPECT_STREQ(d->name, entry.name) << "type " << type;
    EXPECT_EQ(d->type, type);
    // The name must round-trip: looking up the catalogue's name finds a type that carries that
    // same name.
    ASSERT_NE(findNodeType(d->name), nullptr);
    EXPECT_EQ(std::string_view(findNodeType(d->name)->name), d->name);
    // the inputs the language lays down by default are at least those the type reads
    if (!d->variadic) {
      EXPECT_GE(d->inputs.size(), entry.minInputs) << d->name;
    }
    // Formula alone is exempt from the parameter-word check; every other type must reserve at
    // least the words its family reads.
    if (type != type::Formula) {
      EXPECT_GE(d->paramWords, entry.paramWords) << d->name;
    }
  }
}

TEST(LangCatalogue, FieldsOfATypeNeverShareABitAndFitItsParameterWords) {
  for (const NodeTypeDescription* primary : allNodeTypes()) {
    // Iterates the primary descriptions but checks the description describeNodeType returns for
    // that type number.
    const NodeTypeDescription& d = *describeNodeType(primary->type);
    uint64_t claimed = 0;
    for (const ParamField& f : d.fields) {
      // A run of width ones moved up by shift: a field of width 3 at shift 4 gives 0b111 << 4 =
      // 0x70, and claimed collects the masks of the fields seen so far.
      uint64_t bits = ((uint64_t{1} << f.bits.width) - 1) << f.bits.shift;
      EXPECT_EQ(claimed & bits, 0u) << d.name << " field " << f.keyword;
      claimed |= bits;
      // Each parameter word holds 16 bits, so a type with two words may use bits up to 32.
      EXPECT_LE(f.bits.shift + f.bits.width, 16 * d.paramWords) << d.name << " field " << f.keyword;
      // Every named value, every named number and the largest accepted number must fit within
      // fieldMask of the field's bits, so none reaches a neighbouring field.
      for (const FieldValueName& w : f.words) EXPECT_LE(w.value, fieldMask(f.bits)) << d.name << " " << w.name;
      for (const FieldValueName& n : f.numbers) EXPECT_LE(n.value, fieldMask(f.bits)) << d.name << " " << n.name;
      EXPECT_LE(f.maxNumber, fieldMask(f.bits)) << d.name << " " << f.keyword;
    }
  }
}

// Written out here rather than taken from the catalogue, so that a field
// wired to the wrong constant (or given bits by hand) is caught.
TEST(LangCatalogue, EveryFieldSitsOnTheBitsItsFamilyReads) {
  // A type number, a field keyword and the ParamBits constant taken from that family's header.
  struct Expected {
    uint32_t type;
    const char* keyword;
    ParamBits bits;
  };
  const Expected expected[] = {
      {type::VoiceManager, "lowKey", voiceManager::lowKey},
      {type::VoiceManager, "highKey", voiceManager::highKey},
      {type::VoiceManager, "voices", voiceManager::voices},
      {type::Envelope, "exponential", envelope::exponential},
      {type::Envelope, "logGain", envelope::logGain},
      {type::Lfo, "waveform", lfo::waveform},
      {type::Lfo, "negative", lfo::negative},
      {type::Lfo, "bipolar", lfo::bipolar},
      {type::Lfo, "sync", lfo::sync},
      {type::Oscillator, "waveform", oscillator::waveform},
      {type::Oscillator, "unison", oscillator::unison},
      {type::Oscillator, "track", oscillator::track},
      {type::Oscillator, "randomPhase", oscillator::randomPhase},
      {type::Biquad, "kind", biquad::kind},
      {type::Biquad, "square", biquad::square},
      {type::Biquad, "keytrack", biquad::keytrack},
      {type::Biquad, "sections", biquad::sections},
      {type::Compare, "mode", compare::mode},
      {type::Controller, "channel", controller::channel},
      {type::Controller, "slot", controller::slot},
      {type::Shaper, "mode", shaper::mode},
      {type::DelayAllpass, "mode", delay::mode},
      {type::FeedbackDelay, "mode", feedbackDelay::mode},
      {type::FeedbackDelay, "pingpong", feedbackDelay::pingpong},
      {type::Sampler, "source", sampleSource::source},
      {type::Sampler, "slot", sampleSource::slot},
      {type::Sampler, "loop", sampler::loop},
      {type::Svf, "response", svf::response},
      {type::Svf, "square", svf::square},
      {type::Svf, "keytrack", svf::keytrack},
      {type::Svf, "passes", svf::passes},
      {type::Delay, "mode", delay::mode},
      {type::DlsWave, "wave", dlsWave::wave},
      {type::SampleWavetable, "source", sampleSource::source},
      {type::SampleWavetable, "slot", sampleSource::slot},
      {type::SampleWavetable, "smooth", sampleWavetable::smooth},
      {type::SampleWavetable, "fixed", sampleWavetable::fixed},
      {type::Formant, "row", formant::row},
  };
  // Counts every field in the catalogue; each one must find its entry in the list above with the
  // same shift and width.
  size_t catalogueFields = 0;
  for (const NodeTypeDescription* d : allNodeTypes()) {
    for (const ParamField& f : d->fields) {
      ++catalogueFields;
      const Expected* match = nullptr;
      // A linear search; if a type and keyword were listed twice, the later entry is the one
      // compared.
      for (const Expected& e : expected)
        if (e.type == d->type && std::string_view(e.keyword) == f.keyword) match = &e;
      // A field added to the catalogue without an entry here stops the test.
      ASSERT_NE(match, nullptr) << d->name << " field " << f.keyword << " is not listed here";
      EXPECT_EQ(f.bits.shift, match->bits.shift) << d->name << " field " << f.keyword;
      EXPECT_EQ(f.bits.width, match->bits.width) << d->name << " field " << f.keyword;
    }
  }
  // Every catalogue field has matched by now, so a listed field the catalogue no longer has makes
  // the two counts differ.
  EXPECT_EQ(catalogueFields, std::size(expected));
}

// Each index comes from the family's own header, and inputName at that index must be the
// language's name, so positional inputs fill the slots the family reads.
TEST(LangCatalogue, InputsAreNamedInTheOrderTheFamilyReadsThem) {
  struct Expected {
    uint32_t type;
    const char* name;
    // Held as int and cast to size_t at the lookup.
    int index;
  };
  const Expected expected[] = {
      {type::Mul, "b", operand::b},
      {type::Div, "b", operand::b},
      {type::Sub, "a", operand::a},
      {type::Compare, "b", operand::b},
      {type::Max, "b", operand::b},
      {type::Mix, "from", mix::from},
      {type::Mix, "to", mix::to},
      {type::Mix, "amount", mix::amount},
      {type::Gate, "signal", gate::signal},
      {type::Gate, "open", gate::open},
      {type::Controller, "scale", controller::scale},
      {type::ChannelOutput, "signal", channelOutput::signal},
      {type::ChannelOutput, "gain", channelOutput::gain},
      {type::VoiceManager, "voice", voiceManager::voice},
      {type::VoiceManager, "transpose", voiceManager::transpose},
      {type::VoiceManager, "glide", voiceManager::glide},
      {type::VoiceManager, "ticked", voiceManager::ticked},
      {type::VoiceOut, "signal", voiceOut::signal},
      {type::VoiceOut, "amplitude", voiceOut::amplitude},
      {type::VoiceOut, "alive", voiceOut::alive},
      {type::FlagProbe, "source", flagProbe::source},
      {type::VoiceFreq, "scale", voiceParam::scale},
      {type::Envelope, "attack", envelope::attack},
      {type::Envelope, "decay", envelope::decay},
      {type::Envelope, "sustain", envelope::sustain},
      {type::Envelope, "release", envelope::release},
      {type::Envelope, "gain", envelope::gain},
      {type::Lfo, "rate", lfo::rate},
      {type::Lfo, "phase", lfo::phase},
      {type::Lfo, "shape", lfo::shape},
      {type::Lfo, "amount", lfo::amount},
      {type::Oscillator, "frequency", oscillator::frequency},
      {type::Oscillator, "phase", oscillator::phase},
      {type::Oscillator, "shape", oscillator::shape},
      {type::Oscillator, "transpose", oscillator::transpose},
      {type::Oscillator, "fine", oscillator::fine},
      {type::Oscillator, "gain", oscillator::gain},
      {type::Noise, "colour", noise::colour},
      {type::Noise, "gain", noise::gain},
      {type::RandomValue, "scale", randomValue::scale},
      {type::Biquad, "signal", biquad::signal},
      {type::Biquad, "cutoff", biquad::cutoff},
      {type::Biquad, "resonance", biquad::resonance},
      {type::Biquad, "shelf", biquad::shelf},
      {type::Svf, "signal", svf::signal},
      {type::Svf, "cutoff", svf::cutoff},
      {type::Svf, "resonance", svf::resonance},
      {type::OnePole, "signal", onePole::signal},
      {type::OnePole, "pole", onePole::pole},
      {type::OneZero, "signal", oneZero::signal},
      {type::OneZero, "zero", oneZero::zero},
      {type::DcBlocker, "signal", dcBlocker::signal},
      {type::DcBlocker, "radius", dcBlocker::radius},
      {type::EnvelopeFollower, "signal", envelopeFollower::signal},
      {type::EnvelopeFollower, "attack", envelopeFollower::attack},
      {type::EnvelopeFollower, "release", envelopeFollower::release},
  };
  for (const Expected& e : expected) {
    const NodeTypeDescription* d = describeNodeType(e.type);
    ASSERT_NE(d, nullptr) << e.type;
    EXPECT_STREQ(d->inputName(static_cast<size_t>(e.index)), e.name) << d->name;
  }
}

// Names follow MIDI numbering with c4 = 60 and a4 = 69; a sharp or flat moves by one, so cb4 steps
// down to 59, and nN names a note by its number; an uppercase letter is accepted.
TEST(LangCatalogue, NoteNames) {
  struct Case {
    const char* name;
    int note;
  };
  const Case cases[] = {{"c4", 60}, {"a4", 69}, {"c#4", 61}, {"db4", 61}, {"b3", 59}, {"bb3", 58},
                        {"cb4", 59}, {"g9", 127}, {"n0", 0},   {"n127", 127}, {"C4", 60}};
  for (const Case& c : cases) EXPECT_EQ(parseNoteName(c.name), c.note) << c.name;
  // Each is refused: h is no note letter, c has no octave, g#9 would be 128, n128 is past 127, c4x
  // has trailing text, and r and n alone are not notes.
  for (const char* bad : {"h4", "c", "g#9", "n128", "c4x", "r", "n"}) EXPECT_FALSE(parseNoteName(bad)) << bad;
  // Every note number 0 to 127 comes back unchanged through noteName and parseNoteName.
  for (int note = 0; note < 128; ++note) EXPECT_EQ(parseNoteName(noteName(note)), note);
}

}  // namespace
}  // namespace dvz
