// The one place that registers every node type. A row with a name but no
// tick is a type of the patch format whose family is not built yet; the
// patch check reports it as unsupported by name.
#include "engine/node.h"

namespace dvz {

// engine/
void tickConstant(Engine&, Node&);
void tickController(Engine&, Node&);
const char* checkControllerParams(const uint16_t*, size_t);
// nodes/voices.cpp
const char* checkVoiceManagerParams(const uint16_t*, size_t);
void initWorkBuffer(Engine&, Node&);
void tickVoiceManager(Engine&, Node&);
void tickChannelOutput(Engine&, Node&);
void tickVoiceOut(Engine&, Node&);
void tickFlagProbe(Engine&, Node&);
void tickVoiceParam(Engine&, Node&);
// nodes/arithmetic.cpp
void tickMul(Engine&, Node&);
void tickSum(Engine&, Node&);
void tickDiv(Engine&, Node&);
void tickAdd(Engine&, Node&);
void tickSub(Engine&, Node&);
void tickMix(Engine&, Node&);
void tickCompare(Engine&, Node&);
const char* checkCompareParams(const uint16_t*, size_t);
void tickGate(Engine&, Node&);
void tickNeg(Engine&, Node&);
void tickSqrt(Engine&, Node&);
void tickMax(Engine&, Node&);
// nodes/envelope.cpp
void tickEnvelope(Engine&, Node&);
// nodes/oscillator.cpp, nodes/lfo.cpp
void tickOscillator(Engine&, Node&);
void tickLfo(Engine&, Node&);
// nodes/noise.cpp
void tickNoise(Engine&, Node&);
void tickRandomValue(Engine&, Node&);

namespace {
constexpr NodeTypeInfo none{nullptr, nullptr, nullptr, 0, 0, nullptr};
constexpr NodeTypeInfo unbuilt(const char* name) { return NodeTypeInfo{name, nullptr, nullptr, 0, 0, nullptr}; }
}  // namespace

// name, tick, init, inputs read, parameter words read, parameter check
const NodeTypeInfo NodeTypeTable[nodeTypeCount] = {
    /* 0 */ {"Mul", tickMul, nullptr, 2, 0},
    /* 1 */ {"ChannelOutput", tickChannelOutput, nullptr, 2, 0},
    /* 2 */ {"Sum", tickSum, nullptr, 0, 0},
    /* 3 */ {"VoiceManager", tickVoiceManager, initWorkBuffer, 4, 2, checkVoiceManagerParams},
    /* 4 */ {"VoiceOut", tickVoiceOut, nullptr, 3, 0},
    /* 5 */ {"Envelope", tickEnvelope, nullptr, 5, 1},
    /* 6 */ {"Lfo", tickLfo, nullptr, 4, 1},
    /* 7 */ {"Oscillator", tickOscillator, nullptr, 6, 1},
    /* 8 */ {"Noise", tickNoise, nullptr, 2, 0},
    /* 9 */ unbuilt("Biquad"),
    /* 10 */ unbuilt("OnePole"),
    /* 11 */ unbuilt("OneZero"),
    /* 12 */ unbuilt("Distortion"),
    /* 13 */ unbuilt("Pan"),
    /* 14 */ none,
    /* 15 */ {"Mul", tickMul, nullptr, 2, 0},
    /* 16 */ {"Div", tickDiv, nullptr, 2, 0},
    /* 17 */ {"Add", tickAdd, nullptr, 2, 0},
    /* 18 */ {"Sub", tickSub, nullptr, 2, 0},
    /* 19 */ unbuilt("Clip"),
    /* 20 */ {"Mix", tickMix, nullptr, 3, 0},
    /* 21 */ {"Sum", tickSum, nullptr, 0, 0},
    /* 22 */ none,
    /* 23 */ unbuilt("EnvelopeFollower"),
    /* 24 */ none,
    /* 25 */ {"Compare", tickCompare, nullptr, 2, 1, checkCompareParams},
    /* 26 */ none,
    /* 27 */ {"FlagProbe", tickFlagProbe, nullptr, 1, 0},
    /* 28 */ {"Gate", tickGate, nullptr, 2, 0},
    /* 29 */ {"Controller", tickController, nullptr, 1, 1, checkControllerParams},
    /* 30 */ unbuilt("Shaper"),
    /* 31 */ unbuilt("StereoWidth"),
    /* 32 */ unbuilt("DelayAllpass"),
    /* 33 */ unbuilt("FeedbackDelay"),
    /* 34 */ unbuilt("DcBlocker"),
    /* 35 */ {"RandomValue", tickRandomValue, nullptr, 1, 0},
    /* 36 */ unbuilt("Reverb"),
    /* 37 */ unbuilt("Equalizer"),
    /* 38 */ unbuilt("Compressor"),
    /* 39 */ none,
    /* 40 */ none,
    /* 41 */ none,
    /* 42 */ unbuilt("Sampler"),
    /* 43 */ unbuilt("Svf"),
    /* 44 */ none,
    /* 45 */ {"Neg", tickNeg, nullptr, 1, 0},
    /* 46 */ {"Sqrt", tickSqrt, nullptr, 1, 0},
    /* 47 */ none,
    /* 48 */ {"Max", tickMax, nullptr, 2, 0},
    /* 49 */ none,
    /* 50 */ unbuilt("SpeechSample"),
    /* 51 */ unbuilt("Delay"),
    /* 52 */ unbuilt("DlsWave"),
    /* 53 */ none,
    /* 54 */ unbuilt("Formula"),
    /* 55 */ none,
    /* 56 */ unbuilt("SampleWavetable"),
    /* 57 */ unbuilt("Formant"),
    /* 58 */ none,
    /* 59 */ none,
    /* 60 */ none,
    /* 61 */ none,
    /* 62 */ none,
    /* 63 */ none,
    /* 64 */ {"Constant", tickConstant, nullptr, 0, 0},
    /* 65 */ {"VoiceParam", tickVoiceParam, nullptr, 1, 0},
    /* 66 */ {"VoiceParam", tickVoiceParam, nullptr, 1, 0},
    /* 67 */ {"VoiceParam", tickVoiceParam, nullptr, 1, 0},
    /* 68 */ {"VoiceParam", tickVoiceParam, nullptr, 1, 0},
    /* 69 */ {"VoiceParam", tickVoiceParam, nullptr, 1, 0},
    /* 70 */ {"VoiceParam", tickVoiceParam, nullptr, 1, 0},
    /* 71 */ none,
};

}  // namespace dvz
