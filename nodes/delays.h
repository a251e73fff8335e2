// Delay lines and the reverberator: type numbers, inputs, parameter fields
// and state.
#pragma once

#include <cstddef>

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t DelayAllpass = 32, FeedbackDelay = 33, Reverb = 36, Delay = 51;
}

// Delay, DelayAllpass and FeedbackDelay share the time unit field.
namespace delay {
constexpr int signal = 0, time = 1, inputCount = 2;
constexpr int paramWords = 1;
constexpr ParamBits mode{0, 4};  // 0 tempo, 1 short, 2 medium, 3 long, 4 pitch, 5 periods, 6 samples
constexpr uint32_t tempoMode = 0, shortMode = 1, mediumMode = 2, longMode = 3, pitchMode = 4, periodsMode = 5,
                   samplesMode = 6;
constexpr size_t lineFrames = 176400;  // four seconds
}
namespace feedbackDelay {
constexpr int signal = 0, time = 1, feedback = 2, damping = 3, mix = 4, inputCount = 5;
constexpr int paramWords = 1;
constexpr ParamBits mode = delay::mode;
constexpr ParamBits pingpong{7, 1};
}
namespace reverb {
constexpr int signal = 0, gain = 1, room = 2, damping = 3, mix = 4, width = 5, inputCount = 6;
constexpr int combCount = 8, lineCount = 12;
}

// One state for the three delay types; each uses the fields its tick names.
struct DelayState {
  StereoPair writePosition;  // frame written next (a whole number); both halves equal
  StereoPair readPosition;   // frame read on this sample (a whole number), per half
  StereoPair fraction;       // Delay: linear interpolation weight in [0, 1)
  StereoPair coefficient;    // DelayAllpass, FeedbackDelay: (1 - g) / (1 + g), g in [0.5, 1.5)
  StereoPair x1;             // allpass: previous line sample
  StereoPair y1;             // allpass: previous interpolator output
  StereoPair feedback;       // FeedbackDelay: in2 clamped to 0 .. K[30]
  StereoPair damping;        // FeedbackDelay: in3 clamped to 0 .. 1
  StereoPair mix;            // FeedbackDelay: in4 clamped to 0 .. 1
  StereoPair dampingState;   // FeedbackDelay: one-pole low-pass of the feedback path
  uint32_t wrapped;          // 1 once the write position has wrapped: every frame is written
};

struct ReverbState {
  StereoPair position[reverb::lineCount];   // frame within each line, per half
  StereoPair combState[reverb::combCount];  // each comb's damping one-pole
  StereoPair dcOut;                         // DC blocker output
  StereoPair dcPrevIn;                      // DC blocker's previous input
};

void initDelayLine(Engine&, Node&);
void releaseDelayLine(Engine&, Node&);
size_t delayLineBlockBytes(ConstantInputs);
void tickDelay(Engine&, Node&);
void tickDelayAllpass(Engine&, Node&);
void tickFeedbackDelay(Engine&, Node&);
void tickReverb(Engine&, Node&);

}  // namespace dvz
