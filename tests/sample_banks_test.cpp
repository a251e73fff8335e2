// The sample banks: GSM song samples decoded and brought to 44100 Hz into
// slots, DLS waves found by a byte scan, the DlsWave node that exposes them,
// and where the programs find the DLS file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/dls_file.h"
#include "engine/engine.h"
#include "engine/sample_banks.h"
#include "engine/validate.h"
#include "nodes/sample_players.h"
#include "nodes/samples.h"
#include "platform/gsm_codec.h"
#include "song/song_file.h"
#include "tests/node_rig.h"
#include "tests/run_command.h"
#include "tests/scratch_dir.h"
#include "tools/authoring/patch_builder.h"

namespace dvz {
namespace {

// Values are cast straight to int16_t, so they are cut toward zero and stay below the amplitude;
// with amplitude 9000 no sample leaves the int16 range.
std::vector<int16_t> tone(size_t count, double cyclesPerSample, double amplitude) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * cyclesPerSample * i));
  return out;
}

// An engine built from a silent song and a patch holding the given sample
// records (and, optionally, a DLS file).
struct BankRig {
  BuiltPatch patch;
  // A 16-frame song without events; only the patch's sample records and the DLS bytes differ
  // between rigs.
  std::vector<uint8_t> song = buildSongStream(120.0f, 16, 16, {});
  Engine engine;
  std::vector<std::string> problems;
  BankRig(const PatchBuilder& builder, std::span<const uint8_t> dls = {}) : patch(builder.build()) {
    // Problems the patch check finds become test failures, so a malformed builder patch is
    // reported before synthInit's own problems are looked at.
    for (const std::string& p : validatePatch(patch.words, patch.indices)) ADD_FAILURE() << p;
    // synthInit's returned problems are kept for tests that expect a particular message, such as
    // an undecodable sample record.
    problems = synthInit(engine, song, patch.words, patch.indices, dls);
  }
  // A slot's first StereoPair is a header holding the frame count in both halves, which is why
  // frames() starts one pair later; both read an allocated slot and are not for empty ones.
  double length(int slot) const { return engine.sampleSlots[slot][0][0]; }
  const StereoPair* frames(int slot) const { return engine.sampleSlots[slot] + 1; }
};

std::vector<int16_t> decoded(const std::vector<uint8_t>& blocks) {
  std::vector<int16_t> pcm;
  // EXPECT instead of ASSERT, so a decoding failure is recorded and whatever pcm holds is still
  // returned to the caller.
  EXPECT_TRUE(decodeGsm610(blocks, pcm));
  return pcm;
}

TEST(SampleBanks, SlotsHoldTheDecodedSamplesWithTheInterpolationWeightsOfTheirRate) {
  const struct {
    int32_t rate;
    int blocks;
    // The blend weights for the frames made from one decoded sample: 22050 Hz gives 2 frames per
    // sample and 11025 Hz gives 4, while 44100 Hz gives 1 frame.
    std::vector<double> weights;  // between sample i and i + 1
  } cases[] = {
      {22050, 13, {0.0, 0.5}},
      {11025, 5, {0.0, 0.25, 0.5, 0.75}},
      {44100, 13, {0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    // A GSM 6.10 block codes 320 samples in 65 bytes, so 13 blocks are 4160 samples and 845 bytes.
    std::vector<uint8_t> blocks = encodeGsm610(tone(320 * c.blocks, 0.013, 9000));
    ASSERT_EQ(blocks.size(), 65u * c.blocks);
    std::vector<int16_t> pcm = decoded(blocks);
    PatchBuilder builder;
    builder.addSample(7, c.rate, gsmAverageBytesPerSecond(c.rate), blocks);
    BankRig rig(builder);

    const size_t factor = c.weights.size();
    const size_t length = factor * 320 * c.blocks;  // 8320 frames for 13 blocks at 22050 Hz
    ASSERT_NE(rig.engine.sampleSlots[7], nullptr);
    EXPECT_EQ(rig.engine.sampleSlots[7][0][0], static_cast<double>(length));
    EXPECT_EQ(rig.engine.sampleSlots[7][0][1], static_cast<double>(length));
    size_t mismatches = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
      double cur = pcm[i], next = i + 1 < pcm.size() ? pcm[i + 1] : cur;  // the last sample is held
      for (size_t k = 0; k < factor; ++k) {
        StereoPair frame = rig.frames(7)[i * factor + k];
        // At 11025 Hz, frame k = 1 of a sample uses weight 0.25: with cur 100 and next 200 it must
        // be (100 + 0.25 × 100) / 32768 = 125 / 32768.
        double expected = (cur + c.weights[k] * (next - cur)) / 32768.0;
        // Equality is exact, so any other arithmetic for the blend that rounds differently counts
        // as a mismatch.
        if (frame[0] != expected || frame[1] != expected) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0u);
    // The final frame of the slot is the last decoded sample exactly, since the held sample blends
    // with itself.
    EXPECT_EQ(rig.frames(7)[length - 1][0], pcm.back() / 32768.0);
    // Only slot 7 was given a record, so every other slot must stay unallocated.
    for (int other = 0; other < sampleSlotCount; ++other)
      if (other != 7) {
        EXPECT_EQ(rig.engine.sampleSlots[other], nullptr) << "slot " << other;
      }
  }
}

TEST(SampleBanks, RecordsFollowTheirPadByteAndAnUndecodableOneLeavesASilentSlotReportedOnce) {
  std::vector<uint8_t> oneBlock = encodeGsm610(tone(320, 0.02, 5000));
  std::vector<uint8_t> odd = oneBlock;
  // The record for slot 3 is one whole block plus one byte; slot 3 must still hold exactly the 320
  // samples of the whole block.
  odd.push_back(0x5A);  // 66 bytes: a pad byte follows; the partial block is not decoded
  PatchBuilder builder;
  builder.addSample(3, 44100, 8957, odd);
  builder.addSample(31, 11025, 2239, oneBlock);
  builder.addSample(12, 22050, 4478, {0x00, 0xFF, 0x12});
  BankRig rig(builder);

  std::vector<int16_t> pcm = decoded(oneBlock);
  EXPECT_EQ(rig.length(3), 320.0);
  EXPECT_EQ(rig.frames(3)[100][0], pcm[100] / 32768.0);
  // One block at 11025 Hz gives 320 × 4 = 1280 frames, and frame 400 = 100 × 4 takes weight 0, so
  // it is exactly sample 100.
  EXPECT_EQ(rig.length(31), 1280.0);
  EXPECT_EQ(rig.frames(31)[400][0], pcm[100] / 32768.0);
  // An undecodable record still gets a slot, holding only its header with a zero length, and
  // synthInit reports it in a single problem.
  ASSERT_NE(rig.engine.sampleSlots[12], nullptr);
  EXPECT_EQ(rig.engine.sampleSlots[12][0][0], 0.0);
  EXPECT_EQ(rig.engine.sampleSlots[12][0][1], 0.0);
  EXPECT_EQ(rig.problems, std::vector<std::string>{
                              "sample slot 12 cannot be decoded (its 3 bytes hold no whole 65-byte GSM block); it stays silent"});
}

TEST(SampleBanks, NoRecordsLeaveEverySlotEmpty) {
  BankRig rig{PatchBuilder{}};
  // Even without records the patch ends with sampleBlockEnd.
  EXPECT_EQ(rig.patch.words.back(), sampleBlockEnd);
  for (StereoPair* slot : rig.engine.sampleSlots) EXPECT_EQ(slot, nullptr);
}

// A GSM 6.10 WAV file written by sox decodes to the PCM sox itself decodes.
TEST(SampleBanks, GsmWrittenBySoxDecodesToTheSamePcmAsSox) {
  // std::system runs through the shell, and command -v fails when sox is not on the path, which
  // skips the test.
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed (scripts/setup.sh)";
  test::ScratchDir dir("gsm-sox");
  std::string wav = dir.file("tone.wav"), raw = dir.file("tone.raw");
  // The first sox call synthesizes 0.4 s of a 300 to 2000 Hz sweep at 22050 Hz into a GSM WAV; the
  // second decodes that WAV to raw little-endian 16-bit PCM as the reference.
  std::string make = "sox -n -r 22050 -c 1 -e gsm-full-rate '" + wav + "' synth 0.4 sine 300:2000 vol 0.7 && sox '" +
                     wav + "' -t raw -e signed-integer -b 16 -L '" + raw + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::ifstream wavIn(wav, std::ios::binary), rawIn(raw, std::ios::binary);
  std::vector<uint8_t> file{std::istreambuf_iterator<char>(wavIn), {}};
  std::vector<uint8_t> rawBytes{std::istreambuf_iterator<char>(rawIn), {}};

  // Walk the RIFF chunks to the format and the data.
  std::vector<uint8_t> data;
  uint16_t formatTag = 0, blockAlign = 0;
  // RIFF chunks begin at byte 12, after the RIFF id, its size and the form type; each is a 4-byte
  // id, a 4-byte size read in host byte order, then a body padded to an even length, hence the
  // step 8 + size + (size & 1).
  for (size_t at = 12; at + 8 <= file.size();) {
    uint32_t size;
    std::memcpy(&size, &file[at + 4], 4);
    if (std::memcmp(&file[at], "fmt ", 4) == 0) {
      // In the format chunk the format tag is the body's first field and the block alignment sits
      // at body offset 12, that is at + 8 + 12.
      std::memcpy(&formatTag, &file[at + 8], 2);
      std::memcpy(&blockAlign, &file[at + 20], 2);
    }
    if (std::memcmp(&file[at], "data", 4) == 0) data.assign(file.begin() + at + 8, file.begin() + at + 8 + size);
    at += 8 + size + (size & 1);
  }
  ASSERT_EQ(formatTag, 49) << "WAVE_FORMAT_GSM610";
  ASSERT_EQ(blockAlign, 65);
  ASSERT_EQ(data.size() % 65, 0u);
  std::vector<int16_t> soxPcm(rawBytes.size() / 2);
  std::memcpy(soxPcm.data(), rawBytes.data(), soxPcm.size() * 2);

  std::vector<int16_t> ours = decoded(data);
  ASSERT_EQ(ours.size(), soxPcm.size());
  EXPECT_EQ(ours, soxPcm);

  PatchBuilder builder;
  builder.addSample(0, 22050, 4478, data);
  BankRig rig(builder);
  // At 22050 Hz each sample becomes two frames, so the slot holds twice as many frames as sox
  // decoded samples.
  ASSERT_EQ(rig.length(0), 2.0 * soxPcm.size());
  // Every 97th sample is checked at frame 2i, the frame whose blend weight is 0 and which must
  // equal the sample exactly.
  for (size_t i = 0; i < soxPcm.size(); i += 97) EXPECT_EQ(rig.frames(0)[2 * i][0], soxPcm[i] / 32768.0) << i;
}

// A RIFF file with "data" chunks among others, as a DLS file has them. The
// scan resumes one byte past a chunk's last sample, so (as in a real DLS
// file) another chunk stands between two "data" chunks.
struct DlsFixture {
  std::vector<uint8_t> bytes;
  // The size field is written little-endian and may differ from the body, so a chunk can claim
  // more bytes than the file holds; an odd body gets a pad byte as RIFF requires.
  void chunk(const char* id, const std::vector<uint8_t>& body, uint32_t declaredSize) {
    bytes.insert(bytes.end(), id, id + 4);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(declaredSize >> (8 * b)));
    bytes.insert(bytes.end(), body.begin(), body.end());
    if (body.size() % 2) bytes.push_back(0);
  }
  void chunk(const char* id, const std::vector<uint8_t>& body) { chunk(id, body, static_cast<uint32_t>(body.size())); }
  void wave(const std::vector<uint8_t>& body) {
    chunk("data", body);
    chunk("wsmp", {0, 0, 0, 0});
  }
};

std::vector<uint8_t> samplesLE(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) out.insert(out.end(), {static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8)});
  return out;
}

// ramp(500, −32768, 131) ends at −32768 + 131 × 499 = 32601, still inside the int16 range.
std::vector<int16_t> ramp(size_t count, int start, int step) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(start + step * static_cast<int>(i));
  return out;
}

TEST(SampleBanks, DlsDataChunksBecomeWavesWithEachSampleTwice) {
  DlsFixture dls;
  // The RIFF size field is left 0; the scan finds the waves anyway, since it looks for "data"
  // chunks by their bytes.
  dls.bytes = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'D', 'L', 'S', ' '};
  dls.chunk("fmt ", {1, 0, 1, 0, 0x22, 0x56, 0, 0});
  std::vector<int16_t> first = ramp(500, -32768, 131);  // 1000 bytes
  dls.wave(samplesLE(first));
  std::vector<uint8_t> odd = samplesLE({1000, -2000, 3000});
  odd.push_back(0x77);  // 7 bytes: three samples and a byte that is no sample
  dls.wave(odd);
  std::vector<int16_t> last = ramp(50, 7, -3);
  // Declares 400 bytes where only 100 follow, so the wave must be cut to the 100 bytes the file
  // holds.
  dls.chunk("data", samplesLE(last), 400);  // says 400 bytes, the file ends after 100

  Engine engine;
  loadDlsWaves(engine, dls.bytes);
  const struct {
    uint32_t length;
    std::vector<int16_t> samples;
  } expected[] = {{1000, first}, {7, {1000, -2000, 3000}}, {100, last}};
  for (int w = 0; w < 3; ++w) {
    SCOPED_TRACE(w);
    ASSERT_EQ(engine.waveLengths[w], expected[w].length);
    ASSERT_NE(engine.waveFrames[w], nullptr);
    const StereoPair* frames = engine.waveFrames[w];
    for (size_t i = 0; i < expected[w].samples.size(); ++i) {
      double v = expected[w].samples[i] / 32768.0;
      ASSERT_TRUE(frames[2 * i][0] == v && frames[2 * i][1] == v && frames[2 * i + 1][0] == v &&
                  frames[2 * i + 1][1] == v)
          << "sample " << i;
    }
  }
  // The 7-byte chunk has three samples, frames 0 to 5, so frame 6 must be 0 although the length
  // says 7.
  EXPECT_EQ(engine.waveFrames[1][6][0], 0.0) << "the odd byte is not a sample";
  // Only three "data" chunks exist, so the fourth wave entry stays empty.
  EXPECT_EQ(engine.waveLengths[3], 0u);
  EXPECT_EQ(engine.waveFrames[3], nullptr);
}

TEST(SampleBanks, DlsScanStopsAtTheWaveLimitAndTheReadLimit) {
  DlsFixture many;
  // Each wave holds one sample equal to its index, 2 bytes long; the three waves past dlsWaveCount
  // must be dropped.
  for (int w = 0; w < dlsWaveCount + 3; ++w) many.wave(samplesLE({static_cast<int16_t>(w)}));
  Engine engine;
  loadDlsWaves(engine, many.bytes);
  EXPECT_EQ(engine.waveLengths[dlsWaveCount - 1], 2u);
  // Frame 1 is the second copy of that single sample, showing the last kept wave holds its own
  // data.
  EXPECT_EQ(engine.waveFrames[dlsWaveCount - 1][1][0], (dlsWaveCount - 1) / 32768.0);

  // A chunk that straddles the read limit is cut there; a "data" beyond it is not seen.
  std::vector<uint8_t> big(dlsReadLimit + 64, 0);
  size_t at = dlsReadLimit - 20;
  // The header takes the 8 bytes from dlsReadLimit − 20, so the body starts at dlsReadLimit − 12
  // and exactly 12 bytes of it fall within the limit.
  std::memcpy(&big[at], "data\x40\x00\x00\x00", 8);  // 64 bytes declared, 12 within the limit
  std::memcpy(&big[dlsReadLimit + 30], "data\x02\x00\x00\x00", 8);
  Engine cut;
  loadDlsWaves(cut, big);
  EXPECT_EQ(cut.waveLengths[0], 12u);
  EXPECT_EQ(cut.waveFrames[1], nullptr);

  Engine none;
  // Only 2 bytes follow the id, but a chunk size needs 4, so no wave is made.
  loadDlsWaves(none, std::vector<uint8_t>{'d', 'a', 't', 'a', 9, 0});  // no room for the byte count
  EXPECT_EQ(none.waveFrames[0], nullptr);
}

TEST(DlsWave, ExposesItsWaveFromTheFirstTickAndLengthZeroPastTheWavesFound) {
  DlsFixture dls;
  dls.wave(samplesLE({100, 200, 300}));
  dls.wave(samplesLE({-5}));
  for (uint32_t index : {1u, 2u, 511u}) {
    SCOPED_TRACE(index);
    test::NodeRig rig("DlsWave", index);
    loadDlsWaves(rig.engine, dls.bytes);
    // Setting the length to −1 first shows the node writes it on its first step, even for an index
    // past the waves found.
    rig.node->sampleLength = splat(-1.0);
    StereoPair out = rig.step();
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
    // Index 1 is the second wave, one sample of 2 bytes, so its length is 2; index 2 lies past the
    // two waves found and 511 is the last valid index, so both get length 0 and no data.
    double length = index == 1 ? 2.0 : 0.0;
    EXPECT_EQ(rig.node->sampleLength[0], length);
    EXPECT_EQ(rig.node->sampleLength[1], length);
    EXPECT_EQ(rig.node->sampleData, index == 1 ? rig.engine.waveFrames[1] : nullptr);
  }
}

TEST(DlsWave, PatchCheckRefusesAnIndexPastTheTable) {
  // 511 must pass the patch check, while 512 and 0xFFFF must each give exactly one problem naming
  // the 0-511 range.
  for (uint16_t index : {uint16_t{511}, uint16_t{512}, uint16_t{0xFFFF}}) {
    PatchBuilder builder;
    PatchRef wave = builder.node(type::DlsWave, Scope::global, {}, {index});
    // The wave node is placed under the root so the patch uses it and patchUsesNodeType can find
    // it.
    builder.setRoot(type::Mul, {builder.master(), wave});
    BuiltPatch patch = builder.build();
    std::vector<std::string> problems = validatePatch(patch.words, patch.indices);
    if (index < dlsWaveCount) {
      EXPECT_TRUE(problems.empty()) << problems.front();
      EXPECT_TRUE(patchUsesNodeType(patch.words, patch.indices, type::DlsWave));
    } else {
      ASSERT_EQ(problems.size(), 1u) << index;
      EXPECT_NE(problems[0].find("DlsWave wave index is not 0-511"), std::string::npos) << problems[0];
    }
  }
  BuiltPatch plain = PatchBuilder{}.build();
  EXPECT_FALSE(patchUsesNodeType(plain.words, plain.indices, type::DlsWave));
}

// Through the real render path: a global Sampler at the root plays a GSM
// song sample from its slot, and a DLS wave through a DlsWave source, at
// the level of the frames in the bank; without the DLS file the wave is
// silent.
TEST(SampleBanks, ASamplerRendersAGsmSlotAndADlsWaveAtTheirBankLevel) {
  // Measures only the left channel, the even entries of the interleaved buffer.
  auto rms = [](const std::vector<float>& frames, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(frames[2 * i]) * frames[2 * i];
    return std::sqrt(sum / static_cast<double>(to - from));
  };
  DlsFixture dls;
  dls.wave(samplesLE(tone(3000, 0.01, 12000)));  // 6000 frames at 44100 Hz

  const struct {
    const char* what;
    bool fromDls;
    bool withFile;
    double level;  // RMS of the first 4000 frames
  } cases[] = {
      {"GSM slot", false, false, 9000 / 32768.0 / std::sqrt(2.0)},
      {"DLS wave", true, true, 12000 / 32768.0 / std::sqrt(2.0)},
      {"DLS wave without a file", true, false, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PatchBuilder builder;
    PatchRef zero = builder.constant(0.0f);
    PatchRef source = c.fromDls ? builder.node(type::DlsWave, Scope::global, {}, {0}) : zero;
    // The parameter chooses the DlsWave input as the sampler's source in the DLS cases, or
    // song-sample slot 4 otherwise, where the record added below lives.
    uint16_t param = static_cast<uint16_t>(c.fromDls ? fieldBits(sampleSource::source, 1) : fieldBits(sampleSource::slot, 4));
    PatchRef player = builder.node(type::Sampler, Scope::global, {source, zero, zero, zero, zero, zero, zero}, {param});
    builder.setRoot(type::Mul, {player, builder.constant(1.0f)});
    // 3200 samples at 22050 Hz make 6400 frames; the window 100 to 4000 lies within both this and
    // the 6000-frame DLS wave, and 7000 to 8000 lies past both.
    builder.addSample(4, 22050, 4478, encodeGsm610(tone(3200, 0.02, 9000)));  // 6400 frames
    BuiltPatch patch = builder.build();
    for (const std::string& p : validatePatch(patch.words, patch.indices)) ADD_FAILURE() << p;
    std::vector<uint8_t> song = buildSongStream(120.0f, 8000, 16, {});
    Engine engine;
    std::vector<uint8_t> file = c.withFile ? dls.bytes : std::vector<uint8_t>{};
    EXPECT_TRUE(synthInit(engine, song, patch.words, patch.indices, file).empty());
    // The buffer is sized from the song header, two floats per frame.
    std::vector<float> out(renderedFrameCount(readSongHeader(song)) * 2);
    renderThread(engine, out.data());

    if (c.level == 0) {
      EXPECT_EQ(rms(out, 0, 8000), 0.0);
    } else {
      // The 10% tolerance leaves room for GSM coding loss.
      EXPECT_NEAR(rms(out, 100, 4000), c.level, 0.1 * c.level);
      EXPECT_EQ(rms(out, 7000, 8000), 0.0) << "silent once the position has left the sample";
    }
  }
}

TEST(DlsFileLookup, TheOptionComesBeforeTheEnvironmentBeforeTheInstalledFile) {
  test::ScratchDir dir("dls-lookup");
  auto write = [&](const std::string& name, size_t size, uint8_t fill) {
    std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << std::string(size, static_cast<char>(fill));
    return path;
  };
  std::string option = write("option.dls", 10, 'o'), environment = write("env.dls", 20, 'e');
  // Larger than dlsReadLimit, so the installed case must read exactly dlsReadLimit bytes.
  std::string installed = write("installed.dls", dlsReadLimit + 5, 'i');  // longer than what is read
  std::string missing = dir.file("missing.dls");
  const struct {
    std::string option;
    const char* environment;
    std::string installed;
    bool ok;
    std::string path;  // the file taken, empty: none
    size_t size;
  } cases[] = {
      {option, environment.c_str(), installed, true, option, 10},
      {"", environment.c_str(), installed, true, environment, 20},
      {"", "", installed, true, installed, dlsReadLimit},
      {"", nullptr, missing, true, "", 0},
      {missing, environment.c_str(), installed, false, "", 0},
      {"", missing.c_str(), installed, false, "", 0},
      {dir.path().string(), nullptr, installed, false, "", 0},  // a directory is no file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option + " | " + (c.environment ? c.environment : "(unset)"));
    DlsFile file;
    std::string error;
    EXPECT_EQ(findDlsFile(c.option, c.environment, file, error, c.installed), c.ok) << error;
    EXPECT_EQ(file.path, c.path);
    EXPECT_EQ(file.bytes.size(), c.size);
    if (!c.ok) {
      // The error names the option when one was given, otherwise the missing environment path.
      std::string named = c.option.empty() ? missing : c.option;
      EXPECT_TRUE(error == "cannot open " + named + ": No such file or directory" ||
                  error == "cannot read " + named + ": Is a directory")
          << error;
    }
  }
}

// The render command with and without a DLS file, for a song whose sampler
// plays a DLS wave and which has a sample record that cannot be decoded.
TEST(DlsFileLookup, RenderSaysOnceThatNoFileWasFoundAndRefusesAMissingNamedOne) {
  test::ScratchDir dir("dls-render");
  PatchBuilder builder;
  PatchRef wave = builder.node(type::DlsWave, Scope::global, {}, {0});
  PatchRef zero = builder.constant(0.0f);
  PatchRef player = builder.node(type::Sampler, Scope::global, {wave, zero, zero, zero, zero, zero, zero},
                                 {static_cast<uint16_t>(fieldBits(sampleSource::source, 1))});
  builder.setRoot(type::Mul, {player, builder.constant(1.0f)});
  // Three bytes hold no whole 65-byte block, so the render must report slot 2 as undecodable.
  builder.addSample(2, 22050, 4478, {1, 2, 3});
  BuiltPatch patch = builder.build();
  SongFile file{"waves", "test", patch.indices, patch.words, buildSongStream(120.0f, 4410, 16, {})};
  std::string song = dir.file("waves.dvz"), error;
  ASSERT_TRUE(saveSongFile(song, file, error)) << error;
  DlsFixture dls;
  dls.wave(samplesLE(tone(2000, 0.01, 10000)));
  std::string dlsPath = dir.file("gm.dls");
  std::ofstream(dlsPath, std::ios::binary).write(reinterpret_cast<const char*>(dls.bytes.data()), dls.bytes.size());

  const std::string tool = DVZ_BINARY_DIR "/tools/duvidize-song";
  const std::string render = tool + " render '" + song + "' -o '" + dir.file("out.wav") + "'";
  auto wavData = [&] {
    std::ifstream in(dir.file("out.wav"), std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // Skips the 44-byte header; min keeps the slice valid when the file is missing or shorter than
    // a header.
    return std::vector<uint8_t>(bytes.begin() + std::min<size_t>(44, bytes.size()), bytes.end());
  };
  auto silent = [](const std::vector<uint8_t>& data) {
    return std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; });
  };
  const std::string note = "no DLS file found";
  // Only without an installed file can a run with neither option nor environment show the note;
  // otherwise the installed file would be taken.
  if (!std::filesystem::exists(installedDlsPath)) {
    // env -u removes DUVIDIZE_DLS from the tool's environment so the lookup falls through.
    test::CommandResult none = test::runCommand("env -u DUVIDIZE_DLS " + render, dir.file("err"));
    EXPECT_EQ(none.status, 0) << none.err;
    // find equal to rfind means the note appears at most once; the next check makes sure it
    // appears at all.
    EXPECT_EQ(none.err.find(note), none.err.rfind(note)) << none.err;
    EXPECT_NE(none.err.find("duvidize-song render: " + note), std::string::npos) << none.err;
    EXPECT_TRUE(silent(wavData()));
  }

  test::CommandResult fromEnvironment = test::runCommand("DUVIDIZE_DLS='" + dlsPath + "' " + render, dir.file("err"));
  EXPECT_EQ(fromEnvironment.status, 0) << fromEnvironment.err;
  EXPECT_EQ(fromEnvironment.err.find(note), std::string::npos) << fromEnvironment.err;
  const std::string sampleLine = "duvidize-song render: sample slot 2 cannot be decoded";
  EXPECT_NE(fromEnvironment.err.find(sampleLine), std::string::npos) << fromEnvironment.err;
  // The sample problem must be printed once, however many times the render touches the slot.
  EXPECT_EQ(fromEnvironment.err.find(sampleLine), fromEnvironment.err.rfind(sampleLine)) << fromEnvironment.err;
  std::vector<uint8_t> first = wavData();
  // 4410 frames × 8 bytes, the header already stripped.
  EXPECT_EQ(first.size(), 4410u * 8);
  EXPECT_FALSE(silent(first));
  // A fresh process with the file given by --dls renders the same bytes.
  test::CommandResult again = test::runCommand("env -u DUVIDIZE_DLS " + render + " --dls '" + dlsPath + "'", dir.file("err"));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(wavData(), first);

  test::CommandResult missing = test::runCommand(render + " --dls '" + dir.file("absent.dls") + "'", dir.file("err"));
  // A DLS file named on the command line that cannot be opened stops the render with status 1 and
  // exactly one line on stderr.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "duvidize-song render: DLS file: cannot open " + dir.file("absent.dls") +
                             ": No such file or directory\n");
}

}  // namespace
}  // namespace dvz
