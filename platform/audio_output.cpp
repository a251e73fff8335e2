// PortAudio behind the AudioOutput interface. The stream's callback copies
// the next frames of the caller's buffer (silence once it has run out) and
// counts the frames it has handed over; the position is that count less the
// stream's output latency, the frame that is at the loudspeaker now.
#include "platform/audio_output.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace dvz {
namespace {

constexpr double sampleRate = 44100;
constexpr int channelCount = 2;
// The buffer is rendered well ahead, so a long latency costs nothing, while
// sound servers stall or starve streams that ask for a short one.
constexpr double minimumLatencySeconds = 0.2;

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
void ignoreJackMessage(const char*) {}

// While PortAudio probes for devices, ALSA and JACK write dozens of lines to
// stderr on a machine without a sound card or sound server.
void silenceSoundLibraries() {
  snd_lib_error_set_handler(ignoreAlsaMessage);
  jack_set_error_function(ignoreJackMessage);
  jack_set_info_function(ignoreJackMessage);
}

class PortAudioOutput final : public AudioOutput {
 public:
  PortAudioOutput() = default;
  PortAudioOutput(const PortAudioOutput&) = delete;
  PortAudioOutput& operator=(const PortAudioOutput&) = delete;
  ~PortAudioOutput() override;

  bool open(std::string& reason);
  bool play(const float* frames, uint32_t frameCount) override;
  uint32_t position() override;

 private:
  static int fill(const void* input, void* output, unsigned long frameCount, const PaStreamCallbackTimeInfo* time,
                  PaStreamCallbackFlags flags, void* self);

  bool initialized_ = false;
  PaStream* stream_ = nullptr;
  const float* frames_ = nullptr;
  uint32_t frameCount_ = 0;
  int64_t latencyFrames_ = 0;
  std::atomic<uint64_t> framesHanded_{0};  // written by the callback only
};

PortAudioOutput::~PortAudioOutput() {
  if (stream_) {
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
  }
  if (initialized_) Pa_Terminate();
}

bool PortAudioOutput::open(std::string& reason) {
  PaError error = Pa_Initialize();
  if (error != paNoError) {
    reason = Pa_GetErrorText(error);
    return false;
  }
  initialized_ = true;
  PaDeviceIndex device = Pa_GetDefaultOutputDevice();
  if (device == paNoDevice) {
    reason = "no output device found";
    return false;
  }
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  PaStreamParameters parameters{};
  parameters.device = device;
  parameters.channelCount = channelCount;
  parameters.sampleFormat = paFloat32;
  parameters.suggestedLatency = std::max(info->defaultHighOutputLatency, minimumLatencySeconds);
  error = Pa_OpenStream(&stream_, nullptr, &parameters, sampleRate, paFramesPerBufferUnspecified, paNoFlag, fill,
                        this);
  if (error != paNoError) {
    stream_ = nullptr;
    reason = std::string(info->name) + ": " + Pa_GetErrorText(error);
    return false;
  }
  latencyFrames_ = std::llround(Pa_GetStreamInfo(stream_)->outputLatency * sampleRate);
  return true;
}

bool PortAudioOutput::play(const float* frames, uint32_t frameCount) {
  frames_ = frames;
  frameCount_ = frameCount;
  return Pa_StartStream(stream_) == paNoError;
}

uint32_t PortAudioOutput::position() {
  int64_t heard = static_cast<int64_t>(framesHanded_.load(std::memory_order_acquire)) - latencyFrames_;
  return static_cast<uint32_t>(std::clamp<int64_t>(heard, 0, frameCount_));
}

// The buffer is still being rendered while it plays: the renderer's head
// start, not a lock, keeps these reads behind its writes.
int PortAudioOutput::fill(const void*, void* output, unsigned long frameCount, const PaStreamCallbackTimeInfo*,
                          PaStreamCallbackFlags, void* self) {
  auto& out = *static_cast<PortAudioOutput*>(self);
  uint64_t handed = out.framesHanded_.load(std::memory_order_relaxed);
  uint64_t available = handed < out.frameCount_ ? out.frameCount_ - handed : 0;
  uint64_t copied = std::min<uint64_t>(available, frameCount);
  auto* samples = static_cast<float*>(output);
  if (copied > 0) std::memcpy(samples, out.frames_ + handed * channelCount, copied * channelCount * sizeof(float));
  std::memset(samples + copied * channelCount, 0, (frameCount - copied) * channelCount * sizeof(float));
  out.framesHanded_.store(handed + frameCount, std::memory_order_release);
  return paContinue;
}

}  // namespace

std::unique_ptr<AudioOutput> openAudioOutput(std::string& reason) {
  silenceSoundLibraries();
  auto output = std::make_unique<PortAudioOutput>();
  if (!output->open(reason)) return nullptr;
  return output;
}

}  // namespace dvz
