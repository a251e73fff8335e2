// Song samples: WAV files in, GSM 6.10 in the 65-byte block framing out,
// and the decoder that brings the blocks back.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/gsm_codec.h"
#include "tools/lang/wav_reader.h"

namespace dvz {
namespace {

// Produces a sine of the given amplitude. The cast truncates each value toward zero.
std::vector<int16_t> tone(size_t count, double cyclesPerSample, double amplitude) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i)
    samples[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * cyclesPerSample * static_cast<double>(i)));
  return samples;
}

// Compares samples from the index from to the end of original, so decoded must be at least as
// long. An exact match makes noise zero and the ratio infinite.
double snrDecibels(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded, size_t from) {
  double signal = 0, noise = 0;
  for (size_t i = from; i < original.size(); ++i) {
    double error = static_cast<double>(original[i]) - decoded[i];
    signal += static_cast<double>(original[i]) * original[i];
    noise += error * error;
  }
  return 10 * std::log10(signal / noise);
}

TEST(LangSamples, GsmBlocksHold320SamplesIn65BytesAndDecodeBackToTheTone) {
  // 3200 samples at 440 / 11025 cycles per sample is exactly ten 320-sample blocks.
  std::vector<int16_t> samples = tone(3200, 440.0 / 11025, 8000);
  std::vector<uint8_t> blocks = encodeGsm610(samples);
  ASSERT_EQ(blocks.size(), 10 * gsmBlockBytes);
  std::vector<int16_t> decoded;
  ASSERT_TRUE(decodeGsm610(blocks, decoded));
  ASSERT_EQ(decoded.size(), samples.size());
  // GSM 6.10 keeps a steady tone at well over 20 dB; a framing mistake
  // (the second frame of a block read from the wrong byte) falls far below.
  EXPECT_GT(snrDecibels(samples, decoded, 320), 20.0);
}

TEST(LangSamples, TheLastBlockIsPaddedWithSilence) {
  // 321 samples need a second block; exactly 320 fit in one.
  EXPECT_EQ(encodeGsm610(tone(321, 0.01, 1000)).size(), 2 * gsmBlockBytes);
  EXPECT_EQ(encodeGsm610(tone(320, 0.01, 1000)).size(), gsmBlockBytes);
  EXPECT_TRUE(encodeGsm610({}).empty());
  std::vector<int16_t> decoded;
  ASSERT_TRUE(decodeGsm610(encodeGsm610(tone(330, 0.01, 8000)), decoded));
  // 330 samples are padded to two blocks, so 640 samples come back.
  ASSERT_EQ(decoded.size(), 640u);
  // The codec rings a little after the tone stops; the padding itself is silence.
  double toneEnergy = 0, paddingEnergy = 0;
  for (size_t i = 0; i < 330; ++i) toneEnergy += static_cast<double>(decoded[i]) * decoded[i];
  // Samples 330 to 359 are left out to allow for the codec's ringing, so the padding measured is
  // the last 280 samples.
  for (size_t i = 360; i < 640; ++i) paddingEnergy += static_cast<double>(decoded[i]) * decoded[i];
  EXPECT_LT(std::sqrt(paddingEnergy / 280), 0.1 * std::sqrt(toneEnergy / 330));
  // 64 bytes are less than one 65-byte block. Decoding succeeds but yields no samples.
  EXPECT_TRUE(decodeGsm610(std::vector<uint8_t>(64), decoded));
  EXPECT_EQ(decoded.size(), 0u) << "no whole block";
}

TEST(LangSamples, AverageBytesFieldForTheThreeRates) {
  // Bytes per second are rate / 320 blocks times 65, truncated. For example, 11025 / 320 * 65 =
  // 2239.45 gives 2239, and 44100 gives 8957.8, which becomes 8957. The unsupported 48000 gives 0.
  EXPECT_EQ(gsmAverageBytesPerSecond(11025), 2239);
  EXPECT_EQ(gsmAverageBytesPerSecond(22050), 4478);
  EXPECT_EQ(gsmAverageBytesPerSecond(44100), 8957);
  EXPECT_EQ(gsmAverageBytesPerSecond(48000), 0);
}

// The RIFF size is left at zero. The data chunk always holds 16-bit samples, whatever bits says,
// so only the format fields vary between cases.
std::vector<uint8_t> wavFile(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                             std::vector<int16_t> samples, bool listChunkFirst = false) {
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  auto u16 = [&](uint32_t v) { out.push_back(static_cast<uint8_t>(v)), out.push_back(static_cast<uint8_t>(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  if (listChunkFirst) {
    out.insert(out.end(), {'L', 'I', 'S', 'T'});
    // A three-byte LIST chunk followed by a pad byte checks that the reader skips unknown chunks
    // and rounds odd sizes up.
    u32(3);
    out.insert(out.end(), {'a', 'b', 'c', 0});  // odd size, padded
  }
  out.insert(out.end(), {'f', 'm', 't', ' '});
  u32(16);
  // Byte rate and block align follow the fields. For example, mono 16-bit at 22050 gives 44100
  // bytes per second and a block align of 2.
  u16(format), u16(channels), u32(rate), u32(rate * channels * bits / 8), u16(channels * bits / 8), u16(bits);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  u32(static_cast<uint32_t>(samples.size() * 2));
  for (int16_t s : samples) u16(static_cast<uint16_t>(s));
  return out;
}

TEST(LangSamples, WavReaderTakesMono16BitAtTheThreeRates) {
  MonoSample sample;
  std::string error;
  ASSERT_TRUE(readMonoWav(wavFile(1, 1, 22050, 16, {1, -2, 32767}, true), sample, error)) << error;
  EXPECT_EQ(sample.rate, 22050);
  EXPECT_EQ(sample.samples, (std::vector<int16_t>{1, -2, 32767}));

  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<uint8_t> truncatedFormat = wavFile(1, 1, 22050, 16, {});
  // The header takes 12 bytes and the fmt chunk's header 8 more, so 30 bytes cut the 16-byte
  // format body after 10 bytes.
  truncatedFormat.resize(30);
  const Case cases[] = {
      {wavFile(1, 2, 22050, 16, {1, 2}), "2 channel(s) of 16 bits; expected mono 16-bit PCM"},
      {wavFile(1, 1, 22050, 8, {1}), "1 channel(s) of 8 bits"},
      {wavFile(1, 1, 48000, 16, {1}), "sample rate 48000 Hz; expected 11025, 22050 or 44100"},
      {wavFile(3, 1, 44100, 16, {1}), "format 3 is not PCM"},
      {std::vector<uint8_t>{'R', 'I', 'F', 'X'}, "not a WAV file"},
      {truncatedFormat, "runs past the end of the file"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(readMonoWav(c.bytes, sample, error)) << c.message;
    // Each message must appear within the error text, which may add more around it.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace dvz
