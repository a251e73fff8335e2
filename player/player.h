// The player's main flow: processor check, banner, rendering thread, head
// start, playback with "#" progress marks, Escape, and the WAV file. Every
// contact with the outside world goes through PlayerSystem so that tests can
// script the sound device, the clock, the keyboard and the console.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/dls_file.h"
#include "engine/engine.h"
#include "platform/audio_output.h"
#include "song/song_file.h"

namespace dvz {

struct PlayerSystem {
  std::function<bool()> cpuHasSse41;
  std::function<void(std::string_view)> writeOut;  // console, unbuffered
  std::function<void(std::string_view)> writeErr;
  std::function<void(uint32_t milliseconds)> sleep;
  // Null with a reason when there is no sound device.
  std::function<std::unique_ptr<AudioOutput>(std::string& reason)> openAudio;
  std::function<bool()> escapePressed;  // Escape pressed since the last call
  SpeechFn speak = nullptr;             // speech for SpeechSample nodes; null: silent
  // The environment's value for a name, or null; null function: none set.
  std::function<const char*(const char*)> environment;
  std::string installedDls = installedDlsPath;  // where an installation puts the bank
};

struct PlayerOptions {
  std::string outputPath = "exemusic.wav";
  std::string songPath;     // empty: the embedded song
  std::string dlsPath;      // empty: DUVIDIZE_DLS, then the installed file
  bool renderOnly = false;  // no device, no head start, marks follow rendering
};

constexpr uint32_t headStartMilliseconds = 10000;
constexpr uint32_t pollMilliseconds = 128;
constexpr uint32_t cpuErrorMilliseconds = 5000;
constexpr uint32_t progressMarks = 70;
constexpr std::string_view cpuErrorText = "Error: No SSE4.1 capable CPU detected. Enjoy the silence.";

// The banner up to and including "PlayPos: ".
std::string bannerText(std::string_view title, std::string_view author, int32_t songLength,
                       std::string_view outputPath);

// Writes a "#" whenever the polled position has moved a step past the
// position of the last mark, until the position reaches songLength or
// Escape is pressed.
void showProgress(uint32_t songLength, const std::function<uint32_t()>& position, PlayerSystem& system);

// From the banner to the written file. Returns the exit status.
int playSong(const SongFile& song, const PlayerOptions& options, PlayerSystem& system);

// The song file's bytes the program carries; empty with error set when they
// are there but damaged.
using EmbeddedSongFn = std::function<std::span<const uint8_t>(std::string& error)>;

// The whole program for a command line (without the program name). The
// embedded song is fetched only after the processor check, and only when
// --song does not name another.
int playerMain(std::span<const std::string_view> arguments, const EmbeddedSongFn& embeddedSong, PlayerSystem& system);

}  // namespace dvz
