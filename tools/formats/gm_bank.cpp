#include "tools/formats/gm_bank.h"

#include <DLS.h>
#include <SF.h>
#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "engine/patch_format.h"
#include "engine/sample_banks.h"
#include "tools/catalogue/node_catalogue.h"

namespace dvz {
namespace {

constexpr int percussionBank = 128;

int keyOr(int key, int fallback) { return key < 0 || key > 127 ? fallback : key; }

uint32_t scaled(uint32_t position, uint32_t from, uint32_t to) {
  return static_cast<uint32_t>((uint64_t{position} * to + from / 2) / from);
}

// One SoundFont sample as 16-bit mono at `rate`. libsoxr runs without
// dither, so the same SoundFont always gives the same bank.
bool resampledWave(sf2::Sample& sample, uint32_t rate, BankWave& wave, std::string& error) {
  if (sample.GetChannelCount() != 1 || sample.GetFrameSize() != 2) {
    error = "sample '" + sample.Name + "' is not 16-bit mono";
    return false;
  }
  if (sample.SampleRate == 0) {
    error = "sample '" + sample.Name + "' has a rate of 0 Hz";
    return false;
  }
  sf2::Sample::buffer_t loaded = sample.LoadSampleData();
  const auto* source = static_cast<const int16_t*>(loaded.pStart);
  const size_t count = loaded.Size / 2;
  wave.name = sample.Name;
  if (sample.SampleRate == rate || count == 0) {
    wave.samples.assign(source, source + count);
    sample.ReleaseSampleData();
    return true;
  }
  wave.samples.resize((count * rate + sample.SampleRate / 2) / sample.SampleRate);
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  size_t written = 0;
  soxr_error_t failed = soxr_oneshot(sample.SampleRate, rate, 1, source, count, nullptr, wave.samples.data(),
                                     wave.samples.size(), &written, &io, &quality, &runtime);
  sample.ReleaseSampleData();
  if (failed) {
    error = "resampling '" + sample.Name + "' failed: " + failed;
    return false;
  }
  wave.samples.resize(written);
  return true;
}

bool overlapsKept(const BankInstrument& instrument, int low, int high) {
  return std::any_of(instrument.regions.begin(), instrument.regions.end(),
                     [&](const BankRegion& r) { return low <= r.highKey && r.lowKey <= high; });
}

struct Reader {
  uint32_t rate;
  GmBank& bank;
  std::map<sf2::Sample*, int> waveOf;

  bool addPreset(sf2::Preset& preset, std::string& error) {
    BankInstrument instrument{preset.Name, preset.PresetNum, preset.Bank == percussionBank, {}};
    for (int p = 0; p < preset.GetRegionCount(); ++p) {
      sf2::Region* presetRegion = preset.GetRegion(p);
      sf2::Instrument* source = presetRegion->pInstrument;
      if (!source) continue;
      for (int i = 0; i < source->GetRegionCount(); ++i) {
        sf2::Region* region = source->GetRegion(i);
        sf2::Sample* sample = region->GetSample();
        if (!sample) continue;
        int low = std::max(keyOr(presetRegion->loKey, 0), keyOr(region->loKey, 0));
        int high = std::min(keyOr(presetRegion->hiKey, 127), keyOr(region->hiKey, 127));
        // Velocity layers and stereo halves share keys: the first one kept
        // plays them.
        if (low > high || overlapsKept(instrument, low, high)) continue;
        BankRegion kept;
        kept.lowKey = low;
        kept.highKey = high;
        if (!waveFor(*sample, kept.wave, error)) return false;
        int root = region->GetUnityNote();
        if (root < 0 || root > 127) root = 60;  // unpitched: play at the recorded speed on c4
        kept.unityNote = std::clamp(root - region->GetCoarseTune(presetRegion), 0, 127);
        kept.fineTuneCents = region->GetFineTune(presetRegion) + static_cast<int8_t>(sample->PitchCorrection);
        const BankWave& wave = bank.waves[static_cast<size_t>(kept.wave)];
        if (region->HasLoop && sample->EndLoop > sample->StartLoop && sample->StartLoop >= sample->Start) {
          const uint32_t size = static_cast<uint32_t>(wave.samples.size());
          uint32_t start = std::min(scaled(sample->StartLoop - sample->Start, sample->SampleRate, rate), size);
          uint32_t end = std::min(scaled(sample->EndLoop - sample->Start, sample->SampleRate, rate), size);
          kept.loops = end > start;
          kept.loopStart = start;
          kept.loopLength = end - start;
        }
        instrument.regions.push_back(kept);
      }
    }
    std::sort(instrument.regions.begin(), instrument.regions.end(),
              [](const BankRegion& a, const BankRegion& b) { return a.lowKey < b.lowKey; });
    if (!instrument.regions.empty()) bank.instruments.push_back(std::move(instrument));
    return true;
  }

  bool waveFor(sf2::Sample& sample, int& index, std::string& error) {
    auto found = waveOf.find(&sample);
    if (found != waveOf.end()) {
      index = found->second;
      return true;
    }
    BankWave wave;
    if (!resampledWave(sample, rate, wave, error)) return false;
    index = static_cast<int>(bank.waves.size());
    waveOf[&sample] = index;
    bank.waves.push_back(std::move(wave));
    return true;
  }
};

}  // namespace

bool readSoundFontBank(const std::string& path, uint32_t rate, GmBank& bank, std::string& error) {
  bank = GmBank{};
  bank.rate = rate;
  try {
    RIFF::File riff(path);
    sf2::File font(&riff);
    // General MIDI uses the melodic bank 0 and the percussion bank 128; the
    // variation banks would only cost waves.
    std::vector<sf2::Preset*> presets;
    for (int i = 0; i < font.GetPresetCount(); ++i) {
      sf2::Preset* preset = font.GetPreset(i);
      if ((preset->Bank == 0 || preset->Bank == percussionBank) && preset->PresetNum < 128) presets.push_back(preset);
    }
    std::stable_sort(presets.begin(), presets.end(), [](const sf2::Preset* a, const sf2::Preset* b) {
      return std::pair(a->Bank, a->PresetNum) < std::pair(b->Bank, b->PresetNum);
    });
    Reader reader{rate, bank, {}};
    for (size_t i = 0; i < presets.size(); ++i) {
      bool repeated = i > 0 && presets[i - 1]->Bank == presets[i]->Bank && presets[i - 1]->PresetNum == presets[i]->PresetNum;
      if (repeated) continue;
      if (!reader.addPreset(*presets[i], error)) {
        error = path + ": " + error;
        return false;
      }
    }
  } catch (RIFF::Exception& e) {
    error = path + ": not a readable SoundFont (" + e.Message + ")";
    return false;
  }
  if (bank.instruments.empty()) {
    error = path + ": no preset in bank 0 or 128 plays a sample";
    return false;
  }
  return true;
}

namespace {

struct RemoveFile {
  std::string path;
  ~RemoveFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// libgig saves only to a named file: it writes a scratch file, whose bytes
// come back to be written where the user asked.
bool saveWithLibgig(const GmBank& bank, const std::string& scratch, std::string& error) {
  try {
    DLS::File file;
    file.pInfo->Name = "Duvidize General MIDI bank";
    std::vector<DLS::Sample*> samples;
    for (const BankWave& wave : bank.waves) {
      DLS::Sample* sample = file.AddSample();
      sample->pInfo->Name = wave.name;
      sample->FormatTag = DLS_WAVE_FORMAT_PCM;
      sample->Channels = 1;
      sample->SamplesPerSecond = bank.rate;
      sample->BitDepth = 16;
      sample->FrameSize = 2;
      sample->BlockAlign = 2;
      sample->AverageBytesPerSecond = bank.rate * 2;
      sample->Resize(wave.samples.size());
      samples.push_back(sample);
    }
    for (const BankInstrument& source : bank.instruments) {
      DLS::Instrument* instrument = file.AddInstrument();
      instrument->pInfo->Name = source.name;
      instrument->IsDrum = source.drum;
      instrument->MIDIBankCoarse = 0;
      instrument->MIDIBankFine = 0;
      instrument->MIDIProgram = static_cast<uint32_t>(source.program);
      for (const BankRegion& r : source.regions) {
        DLS::Region* region = instrument->AddRegion();
        region->SetKeyRange(static_cast<uint16_t>(r.lowKey), static_cast<uint16_t>(r.highKey));
        region->SetSample(samples[static_cast<size_t>(r.wave)]);
        region->UnityNote = static_cast<uint8_t>(r.unityNote);
        region->FineTune = static_cast<int16_t>(r.fineTuneCents);
        if (r.loops) {
          DLS::sample_loop_t loop{};
          loop.Size = sizeof(loop);
          loop.LoopType = 0;  // forward
          loop.LoopStart = r.loopStart;
          loop.LoopLength = r.loopLength;
          region->AddSampleLoop(&loop);
        }
      }
    }
    file.Save(scratch);
    // The wave chunks exist on disk only after saving.
    for (size_t i = 0; i < samples.size(); ++i) {
      std::vector<int16_t> copy = bank.waves[i].samples;  // Write takes a non-const buffer
      samples[i]->SetPos(0);
      if (samples[i]->Write(copy.data(), copy.size()) != copy.size()) {
        error = "libgig wrote wave " + std::to_string(i) + " short";
        return false;
      }
    }
  } catch (RIFF::Exception& e) {
    error = "libgig could not write the DLS file: " + e.Message;
    return false;
  }
  return true;
}

}  // namespace

bool writeDlsBank(const GmBank& bank, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  if (bank.waves.size() > static_cast<size_t>(dlsWaveCount)) {
    error = "the bank needs " + std::to_string(bank.waves.size()) + " waves; the engine's loader takes at most " +
            std::to_string(dlsWaveCount);
    return false;
  }
  uint64_t waveBytes = 0;
  for (const BankWave& wave : bank.waves) waveBytes += 2 * wave.samples.size();
  if (waveBytes > dlsReadLimit) {
    error = "the bank's waves need " + std::to_string(waveBytes) + " bytes; the engine's loader reads only the first " +
            std::to_string(dlsReadLimit) + " bytes of the file";
    return false;
  }

  std::string pattern = (std::filesystem::temp_directory_path() / "duvidize-mkdls-XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    error = pattern + ": " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  RemoveFile scratch{pattern};
  if (!saveWithLibgig(bank, scratch.path, error)) return false;
  std::ifstream in(scratch.path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    error = scratch.path + ": cannot read back the written bank";
    return false;
  }

  if (bytes.size() > dlsReadLimit) {
    error = "the bank would be " + std::to_string(bytes.size()) + " bytes; the engine's loader reads only the first " +
            std::to_string(dlsReadLimit);
    bytes.clear();
    return false;
  }
  // The loader finds waves by scanning for "data", not by reading the
  // wave pool: a stray match would shift every index after it.
  std::vector<DlsDataChunk> found = scanDlsDataChunks(bytes);
  bool same = found.size() == bank.waves.size();
  for (size_t i = 0; same && i < found.size(); ++i)
    same = found[i].samples == bank.waves[i].samples.size() &&
           std::memcmp(bytes.data() + found[i].sampleOffset, bank.waves[i].samples.data(), 2 * found[i].samples) == 0;
  if (!same) {
    error = "the engine's loader would not find the bank's " + std::to_string(bank.waves.size()) +
            " waves in order (a stray \"data\" in the file)";
    bytes.clear();
    return false;
  }
  return true;
}

bool readDlsNames(const std::string& path, DlsNames& names, std::string& error) {
  names = DlsNames{};
  try {
    RIFF::File riff(path);
    DLS::File file(&riff);
    // Waves count in the pool's order, as the loader finds them in the
    // banks this tool writes.
    std::map<DLS::Sample*, int> waveOf;
    int index = 0;
    for (DLS::Sample* sample = file.GetFirstSample(); sample; sample = file.GetNextSample()) waveOf[sample] = index++;
    for (DLS::Instrument* instrument = file.GetFirstInstrument(); instrument; instrument = file.GetNextInstrument()) {
      DlsNames::Instrument named{instrument->pInfo->Name, static_cast<int>(instrument->MIDIProgram), instrument->IsDrum, {}};
      for (DLS::Region* region = instrument->GetFirstRegion(); region; region = instrument->GetNextRegion()) {
        auto wave = waveOf.find(region->GetSample());
        if (wave != waveOf.end()) named.regions.push_back({region->KeyRange.low, region->KeyRange.high, wave->second});
      }
      names.instruments.push_back(std::move(named));
    }
  } catch (RIFF::Exception& e) {
    error = path + ": not a readable DLS file (" + e.Message + ")";
    return false;
  }
  return true;
}

std::string bankListing(const GmBank& bank, const std::string& soundFontName) {
  std::string out = "# The General MIDI wave bank\n\n";
  out += "Generated by `duvidize-song mkdls " + soundFontName + " --list` from the SoundFont; do not edit by hand.\n";
  out += "`DlsWave() wave N` plays wave N of this bank. Each wave is 16-bit mono at " + std::to_string(bank.rate) +
         " Hz. Played at the recorded speed (a Sampler's pitch 0) a wave sounds at its root key less its fine "
         "tune in cents; loop points count samples at that rate.\n\n";
  out += "| wave | sample | instrument | program | keys | root key | fine tune | loop |\n";
  out += "|---:|---|---|---:|---|---|---:|---|\n";
  std::vector<std::string> rows(bank.waves.size());
  for (const BankInstrument& instrument : bank.instruments)
    for (const BankRegion& r : instrument.regions) {
      std::string keys = r.lowKey == r.highKey ? noteName(r.lowKey) : noteName(r.lowKey) + "–" + noteName(r.highKey);
      std::string loop = r.loops ? std::to_string(r.loopStart) + "+" + std::to_string(r.loopLength) : "none";
      rows[static_cast<size_t>(r.wave)] += "| " + std::to_string(r.wave) + " | " +
                                           bank.waves[static_cast<size_t>(r.wave)].name + " | " + instrument.name +
                                           (instrument.drum ? " (drums)" : "") + " | " + std::to_string(instrument.program) +
                                           " | " + keys + " | " + noteName(r.unityNote) + " | " +
                                           std::to_string(r.fineTuneCents) + " | " + loop + " |\n";
    }
  for (const std::string& row : rows) out += row;
  return out;
}

}  // namespace dvz
