// A sawtooth voice made from arithmetic nodes only (a phase accumulator on a
// feedback cycle), for tests that need an audible song without depending on
// the oscillator: phase += freq, less 1 once it reaches 1; out = (phase -
// 0.5) times velocity times `level`; the voice ends as soon as its gate falls.
#pragma once

#include "nodes/arithmetic.h"
#include "nodes/voices.h"
#include "tools/authoring/patch_builder.h"

namespace dvz::test {

inline PatchRef sawtoothVoice(PatchBuilder& b, PatchRef level) {
  constexpr uint16_t compareAtMost = 1;
  PatchRef one = b.constant(1.0f), half = b.constant(0.5f);
  PatchRef freq = b.node(type::VoiceFreq, Scope::perVoice, {one});
  PatchRef phase = b.node(type::Sub, Scope::perVoice);
  PatchRef advanced = b.node(type::Add, Scope::perVoice, {phase, freq});
  PatchRef wrapped = b.node(type::Compare, Scope::perVoice, {advanced, one}, {compareAtMost});
  b.setInputs(phase, {advanced, wrapped});
  PatchRef saw = b.node(type::Sub, Scope::perVoice, {phase, half});
  PatchRef velocity = b.node(type::VoiceVelocity, Scope::perVoice, {level});
  PatchRef alive = b.node(type::VoiceGate, Scope::perVoice, {one});
  return b.node(type::VoiceOut, Scope::perVoice, {saw, velocity, alive});
}

}  // namespace dvz::test
