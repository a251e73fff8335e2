// Recorded sounds: the type numbers and parameter fields of the sample
// players (built in sample_players.h) and the sample sources, and the
// sources' ticks (sample_sources.cpp).
#pragma once

#include <string>

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Sampler = 42, SpeechSample = 50, DlsWave = 52, SampleWavetable = 56;
}

// Sampler and SampleWavetable read a song sample slot or a source node.
namespace sampleSource {
constexpr ParamBits source{0, 3};  // 0 the song sample in `slot`, 1 the sample source at input 0
constexpr ParamBits slot{4, 8};
}
namespace sampler {
constexpr int paramWords = 1;
constexpr ParamBits loop{3, 1};
}
namespace sampleWavetable {
constexpr int paramWords = 1;
constexpr ParamBits smooth{12, 1}, fixed{13, 1};
}
namespace dlsWave {
constexpr int paramWords = 1;
constexpr ParamBits wave{0, 16};  // index into the engine's DLS waves, below dlsWaveCount
}

// DlsWave: exposes one DLS wave as a sample source (sampleLength,
// sampleData); its output stays 0. No state of its own.
void tickDlsWave(Engine& engine, Node& node);
std::string checkDlsWaveParams(const uint16_t* params, size_t available, ConstantInputs constants);

}  // namespace dvz
