// A scripted outside world for the player: console, clock, sound device and
// keyboard are recorded or played back, so that a whole run takes no time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "player/player.h"
#include "tests/scratch_dir.h"

namespace dvz::playertest {

struct ScriptedWorld {
  bool hasSse41 = true;
  bool hasDevice = true;
  std::vector<uint32_t> positions;
  int escapeAtQuery = -1;  // 1-based query that finds Escape pressed; -1: never

  std::string out, err;
  std::string log;  // "#" per mark, "s" per 128 ms poll, "S<ms> " per other sleep, "play "
  std::vector<uint32_t> sleeps;
  int openCalls = 0;
  int escapeQueries = 0;
  uint32_t playedCount = 0;  // frames handed to the device's play

  PlayerSystem system();
};

// A device whose position follows a script: one value per query, the last
// one repeated.
class ScriptedAudio final : public AudioOutput {
 public:
  ScriptedAudio(std::vector<uint32_t> positions, ScriptedWorld& world)
      : positions_(std::move(positions)), world_(world) {}
  bool play(const float*, uint32_t frameCount) override {
    world_.log += "play ";
    world_.playedCount = frameCount;
    return true;
  }
  uint32_t position() override {
    uint32_t p = positions_.empty() ? 0 : positions_[std::min(next_, positions_.size() - 1)];
    ++next_;
    return p;
  }

 private:
  std::vector<uint32_t> positions_;
  size_t next_ = 0;
  ScriptedWorld& world_;
};

inline PlayerSystem ScriptedWorld::system() {
  PlayerSystem s;
  s.cpuHasSse41 = [this] { return hasSse41; };
  s.writeOut = [this](std::string_view text) {
    out += text;
    if (text == "#") log += "#";
  };
  s.writeErr = [this](std::string_view text) { err += text; };
  s.sleep = [this](uint32_t ms) {
    sleeps.push_back(ms);
    log += ms == pollMilliseconds ? "s" : "S" + std::to_string(ms) + " ";
    // Lets the rendering thread get on while the player waits for it.
    std::this_thread::yield();
  };
  s.openAudio = [this](std::string& reason) -> std::unique_ptr<AudioOutput> {
    ++openCalls;
    if (!hasDevice) {
      reason = "scripted without device";
      return nullptr;
    }
    return std::make_unique<ScriptedAudio>(positions, *this);
  };
  s.escapePressed = [this] { return ++escapeQueries == escapeAtQuery; };
  return s;
}

inline std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace dvz::playertest
