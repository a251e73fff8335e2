// The duvidize program: the player wired to the real console, clock,
// keyboard, sound device and embedded song (the one built in, or the one
// `duvidize-song exe` appended to this copy of the program).
#include <cpuid.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/audio_output.h"
#include "platform/speech.h"
#include "player/player.h"
#include "base/read_file.h"
#include "player/terminal.h"
#include "song/appended_song.h"
#include "song/embedded_song.h"

namespace {

bool cpuHasSse41() {
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_SSE4_1) != 0;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a closed console loses the text, nothing more
    text.remove_prefix(static_cast<size_t>(written));
  }
}

// The song `duvidize-song exe` appended to this file, else the built-in one.
std::span<const uint8_t> embeddedSong(std::vector<uint8_t>& appended, std::string& error) {
  if (!dvz::hasAppendedSong()) return dvz::embeddedSongFile();
  std::vector<uint8_t> executable;
  if (!dvz::readInputFile("/proc/self/exe", executable, error)) return {};
  if (!dvz::readAppendedSong(executable, appended, error)) return {};
  return appended;
}

}  // namespace

int main(int argc, char** argv) {
  dvz::EscapeKey escapeKey(STDIN_FILENO);
  dvz::PlayerSystem system;
  system.cpuHasSse41 = cpuHasSse41;
  system.writeOut = [](std::string_view text) { writeAll(STDOUT_FILENO, text); };
  system.writeErr = [](std::string_view text) { writeAll(STDERR_FILENO, text); };
  system.sleep = [](uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); };
  system.openAudio = dvz::openAudioOutput;
  system.speak = dvz::speakMarkup;
  system.environment = [](const char* name) -> const char* { return std::getenv(name); };
  if (escapeKey.watching()) system.escapePressed = [&escapeKey] { return escapeKey.pressed(); };

  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  std::vector<uint8_t> appendedSong;
  try {
    return dvz::playerMain(arguments, [&](std::string& error) { return embeddedSong(appendedSong, error); }, system);
  } catch (const std::bad_alloc&) {
    system.writeErr("duvidize: out of memory\n");
    return 1;
  }
}
