// Speech for SpeechSample nodes, on espeak-ng: a text in Speech API XML
// markup in, 16-bit mono PCM at 44100 Hz out. espeak-ng reads no markup of
// that kind, so the text is first translated into parts, each with its own
// voice settings, and the parts are spoken one after another.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dvz {

constexpr int speechSampleRate = 44100;
// Longest silence one silence tag asks for; a longer one is cut to this.
constexpr int maxSilenceMilliseconds = 60000;

// One stretch of a translated text: words to speak with espeak-ng's
// settings for them, or (no words) a silence.
struct SpeechPart {
  std::string words;          // UTF-8; empty for a silence
  std::string voice;          // espeak-ng voice name
  int pitch = 50;             // espeak-ng pitch, 0 .. 100
  int rate = 175;             // espeak-ng rate in words per minute, 80 .. 450
  int volume = 100;           // espeak-ng volume, 0 .. 100
  int silenceMilliseconds = 0;

  bool operator==(const SpeechPart&) const = default;
};

// The markup as espeak-ng parts. The text is UTF-8 where it is valid UTF-8,
// else Windows-1252 (the Speech API's usual ANSI code page).
std::vector<SpeechPart> translateSpeechMarkup(std::string_view markup);

// Speaks a text in markup. Empty when there is nothing to say or no speech
// engine (the reason is written to stderr once per process). One text at a
// time: calls from several threads wait for each other. The result does not
// depend on the caller's floating-point mode, but espeak-ng keeps some state
// from one text to the next, so only a fresh process repeats a render.
std::vector<int16_t> speakMarkup(std::string_view markup);

}  // namespace dvz
