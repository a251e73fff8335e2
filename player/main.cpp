// The duvidize program: the player wired to the real console, clock,
// keyboard, sound device and embedded song.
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
#include "player/terminal.h"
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
  try {
    return dvz::playerMain(arguments, dvz::embeddedSongFile, system);
  } catch (const std::bad_alloc&) {
    system.writeErr("duvidize: out of memory\n");
    return 1;
  }
}
