// The one place that registers every node type, each row keyed by the type
// number from its family's header.
#include <array>
#include <initializer_list>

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
#include "nodes/sample_players.h"
#include "nodes/samples.h"
#include "nodes/shapers.h"
#include "nodes/speech_sample.h"
#include "nodes/svf.h"
#include "nodes/voices.h"

namespace dvz {
namespace {

// Because NodeTypeTable is initialised from this at compile time, a type number at or past
// nodeTypeCount cannot index the table during constant evaluation, and the build fails.
constexpr std::array<NodeTypeInfo, nodeTypeCount> buildTable() {
  // Numbers that no row names keep a null name and a null tick.
  std::array<NodeTypeInfo, nodeTypeCount> table{};  // all-null rows: no such type
  // A row replaces the whole entry. Any direct member assignment for a type, such as blockBytes or
  // evaluation, must therefore come after that type's row, or the row would reset it.
  auto row = [&table](uint32_t type, NodeTypeInfo info) { table[type] = info; };

  // name, tick, init, inputs read, parameter words read, parameter check
  row(type::Mul, {"Mul", tickMul, nullptr, 2, 0});
  // An alias shares the name and the tick of its main type, so both numbers behave the same.
  row(type::MulAlias, {"Mul", tickMul, nullptr, 2, 0});
  row(type::Sum, {"Sum", tickSum, nullptr, 0, 0});
  row(type::SumAlias, {"Sum", tickSum, nullptr, 0, 0});
  row(type::Div, {"Div", tickDiv, nullptr, 2, 0});
  row(type::Add, {"Add", tickAdd, nullptr, 2, 0});
  row(type::Sub, {"Sub", tickSub, nullptr, 2, 0});
  row(type::Mix, {"Mix", tickMix, nullptr, mix::inputCount, 0});
  row(type::Compare, {"Compare", tickCompare, nullptr, 2, compare::paramWords, checkCompareParams});
  row(type::Gate, {"Gate", tickGate, nullptr, gate::inputCount, 0});
  row(type::Neg, {"Neg", tickNeg, nullptr, 1, 0});
  row(type::Sqrt, {"Sqrt", tickSqrt, nullptr, 1, 0});
  row(type::Max, {"Max", tickMax, nullptr, 2, 0});

  row(type::Constant, {"Constant", nullptr, nullptr, 0, 0});
  row(type::Controller,
      {"Controller", tickController, nullptr, controller::inputCount, controller::paramWords, checkControllerParams});

  row(type::ChannelOutput, {"ChannelOutput", tickChannelOutput, nullptr, channelOutput::inputCount, 0});
  // Every type whose init is initWorkBuffer is also given workBufferBlockBytes further down. For
  // Formula this buffer is the stack that tickFormula pushes into and that checkFormulaProgram
  // bounds.
  row(type::VoiceManager, {"VoiceManager", tickVoiceManager, initWorkBuffer, voiceManager::inputCount,
                           voiceManager::paramWords, checkVoiceManagerParams});
  row(type::VoiceOut, {"VoiceOut", tickVoiceOut, nullptr, voiceOut::inputCount, 0});
  row(type::FlagProbe, {"FlagProbe", tickFlagProbe, nullptr, flagProbe::inputCount, 0});
  // The loop relies on VoiceFreq through VoiceSpare being consecutive numbers. All of them share
  // one name and one tick.
  for (uint32_t t = type::VoiceFreq; t <= type::VoiceSpare; ++t)
    row(t, {"VoiceParam", tickVoiceParam, nullptr, voiceParam::inputCount, 0});

  row(type::Envelope, {"Envelope", tickEnvelope, nullptr, envelope::inputCount, envelope::paramWords});
  // Lfo reads the same parameter word layout as the oscillator's phase generator, through
  // waveformStep.
  row(type::Lfo, {"Lfo", tickLfo, nullptr, lfo::inputCount, lfo::paramWords});
  // tickOscillator installs a tick specialised to each node on its first call, so this entry runs
  // only once per node.
  row(type::Oscillator, {"Oscillator", tickOscillator, nullptr, oscillator::inputCount, oscillator::paramWords});
  row(type::Noise, {"Noise", tickNoise, nullptr, noise::inputCount, 0});
  row(type::RandomValue, {"RandomValue", tickRandomValue, nullptr, randomValue::inputCount, 0});

  row(type::Biquad, {"Biquad", tickBiquad, nullptr, biquad::inputCount, biquad::paramWords, checkBiquadParams});
  row(type::Svf, {"Svf", tickSvf, nullptr, svf::inputCount, svf::paramWords, checkSvfParams});
  row(type::OnePole, {"OnePole", tickOnePole, nullptr, onePole::inputCount, 0});
  row(type::OneZero, {"OneZero", tickOneZero, nullptr, oneZero::inputCount, 0});
  row(type::DcBlocker, {"DcBlocker", tickDcBlocker, nullptr, dcBlocker::inputCount, 0});
  row(type::EnvelopeFollower, {"EnvelopeFollower", tickEnvelopeFollower, nullptr, envelopeFollower::inputCount, 0});

  row(type::Equalizer, {"Equalizer", tickEqualizer, initWorkBuffer, equalizer::inputCount, 0});
  // checkFormantParams rejects rows of 25 or more before tickFormant indexes its records by row.
  row(type::Formant, {"Formant", tickFormant, nullptr, formant::inputCount, formant::paramWords, checkFormantParams});
  row(type::Compressor, {"Compressor", tickCompressor, nullptr, compressor::inputCount, 0});
  row(type::Distortion, {"Distortion", tickDistortion, nullptr, shapers::inputCount, 0});
  row(type::Shaper, {"Shaper", tickShaper, nullptr, shapers::inputCount, shaper::paramWords});
  row(type::Clip, {"Clip", tickClip, nullptr, shapers::inputCount, 0});
  row(type::Pan, {"Pan", tickPan, nullptr, shapers::inputCount, 0});
  row(type::StereoWidth, {"StereoWidth", tickStereoWidth, nullptr, shapers::inputCount, 0});

  // The delay rows fill a seventh field after a null check: releaseDelayLine, paired with
  // initDelayLine.
  row(type::Delay, {"Delay", tickDelay, initDelayLine, delay::inputCount, delay::paramWords, nullptr, releaseDelayLine});
  row(type::DelayAllpass, {"DelayAllpass", tickDelayAllpass, initDelayLine, delay::inputCount, delay::paramWords,
                           nullptr, releaseDelayLine});
  row(type::FeedbackDelay, {"FeedbackDelay", tickFeedbackDelay, initDelayLine, feedbackDelay::inputCount,
                            feedbackDelay::paramWords, nullptr, releaseDelayLine});
  row(type::Reverb, {"Reverb", tickReverb, initWorkBuffer, reverb::inputCount, 0});
  row(type::Formula,
      {"Formula", tickFormula, initWorkBuffer, formula::inputCount, formula::paramWords, checkFormulaParams});

  row(type::Sampler, {"Sampler", tickSampler, nullptr, sampler::inputCount, sampler::paramWords, checkSamplerParams});
  row(type::SampleWavetable, {"SampleWavetable", tickSampleWavetable, nullptr, sampleWavetable::inputCount,
                              sampleWavetable::paramWords, checkSampleWavetableParams});
  // SpeechSample and DlsWave register no inputs to tick.
  row(type::SpeechSample, {"SpeechSample", tickSpeechSample, nullptr, 0, 0});
  row(type::DlsWave, {"DlsWave", tickDlsWave, nullptr, 0, dlsWave::paramWords, checkDlsWaveParams});

  // What a node allocates besides its record, for the patch's memory bound.
  // SpeechSample is left out: the length of its speech is the speech
  // service's.
  for (uint32_t t : {type::VoiceManager, type::Equalizer, type::Reverb, type::Formula})
    table[t].blockBytes = workBufferBlockBytes;
  for (uint32_t t : {type::Delay, type::DelayAllpass, type::FeedbackDelay}) table[t].blockBytes = delayLineBlockBytes;
  // The formant block is a fixed 10000 bytes whatever the row, because the first tick builds all
  // 25 rows.
  table[type::Formant].blockBytes = formantBlockBytes;
  table[type::SampleWavetable].blockBytes = wavetableBlockBytes;

  // The state each type keeps in its record, after the common part.
  auto keeps = [&table](uint16_t bytes, std::initializer_list<uint32_t> types) {
    for (uint32_t t : types) table[t].stateBytes = bytes;
  };
  keeps(sizeof(VoiceManagerState), {type::VoiceManager});
  keeps(sizeof(ChannelOutputState), {type::ChannelOutput});
  keeps(sizeof(EnvelopeState), {type::Envelope});
  // Only unison[0] is needed, matching tickLfo, which steps copy 0 only, and controlLfo, which
  // writes randomTo there.
  keeps(generatorStateBytes(1), {type::Lfo});  // one phase generator
  keeps(sizeof(GeneratorState), {type::Oscillator});
  // This overrides the fixed size per node: the larger of the unison copies and five when random
  // phase is on, because controlOscillator seeds five copies. A unison field of 1 gives 2 copies,
  // or 5 with random phase.
  table[type::Oscillator].stateBytesFor = oscillatorStateBytes;  // only the unison copies it plays
  keeps(sizeof(NoiseState), {type::Noise});
  keeps(sizeof(BiquadState), {type::Biquad});
  table[type::Biquad].stateBytesFor = biquadStateBytes;  // only the sections it runs
  keeps(sizeof(SvfState), {type::Svf});
  keeps(sizeof(OnePoleState), {type::OnePole});
  keeps(sizeof(OneZeroState), {type::OneZero});
  keeps(sizeof(DcBlockerState), {type::DcBlocker});
  keeps(sizeof(EnvelopeFollowerState), {type::EnvelopeFollower});
  keeps(sizeof(EqualizerState), {type::Equalizer});
  keeps(sizeof(CompressorState), {type::Compressor});
  // Distortion and Shaper share one state layout. Clip and StereoWidth keep none.
  keeps(sizeof(ShapingState), {type::Distortion, type::Shaper});
  keeps(sizeof(PanState), {type::Pan});
  keeps(sizeof(DelayState), {type::Delay, type::DelayAllpass, type::FeedbackDelay});
  keeps(sizeof(ReverbState), {type::Reverb});
  keeps(sizeof(FormulaState), {type::Formula});
  keeps(sizeof(SamplerState), {type::Sampler});
  keeps(sizeof(SampleWavetableState), {type::SampleWavetable});

  // This is a mask with one bit per input index, here the bit for the scale input that
  // tickRandomValue ticks itself without beginTick.
  table[type::RandomValue].unstampedInputs = 1u << randomValue::scale;

  // Controller and the voice parameters are evaluated on every request. RandomValue is evaluated
  // until drawn, matching tickRandomValue, which redraws while out is all zero bits: a draw that
  // scales to exactly +0.0 is drawn again on the next request.
  table[type::Controller].evaluation = Evaluation::everyCall;
  for (uint32_t t = type::VoiceFreq; t <= type::VoiceSpare; ++t) table[t].evaluation = Evaluation::everyCall;
  table[type::RandomValue].evaluation = Evaluation::untilDrawn;
  return table;
}

}  // namespace

constexpr std::array<NodeTypeInfo, nodeTypeCount> NodeTypeTable = buildTable();

}  // namespace dvz
