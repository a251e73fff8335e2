// mkdls: SoundFonts made here, turned into DLS banks by the built tool, then
// read back by the engine's loader and by gigtools' dlsdump, a reader that
// shares nothing with the writer's checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/dls_file.h"
#include "engine/engine.h"
#include "engine/patch_format.h"
#include "engine/sample_banks.h"
#include "song/song_file.h"
#include "tests/run_command.h"
#include "tests/scratch_dir.h"
#include "tools/formats/gm_bank.h"
#include "tools/lang/song_language.h"

namespace dvz {
namespace {

namespace fs = std::filesystem;

// Path of the built tool; each run() call and the installed-bank tests start it with a subcommand
// such as mkdls, build, disasm or render.
const std::string tool = std::string(DVZ_BINARY_DIR) + "/tools/duvidize-song";

// One instrument zone: keys lowKey..highKey inclusive, the root key and the sample are written as
// generators, and loops sets sample mode 1 (continuous loop) instead of 0.
struct FontZone {
  int lowKey, highKey, rootKey;
  int sample;  // index into FontContents::samples
  bool loops = false;
};
struct FontPreset {
  std::string name;
  int bank, program;
  std::vector<FontZone> zones;
};
// Sixteen-bit mono sample data with loop points counted from the sample's own first point;
// soundFont() shifts them to absolute positions in the smpl chunk.
struct FontSample {
  std::string name;
  uint32_t rate;
  std::vector<int16_t> data;
  uint32_t loopStart = 0, loopEnd = 0;
};
struct FontContents {
  std::vector<FontSample> samples;
  std::vector<FontPreset> presets;  // one SoundFont instrument each
};

// Little-endian writer for the RIFF structure: u16 puts the low byte first and u32 the low half
// first, so u32(0x12345678) appends 78 56 34 12.
struct Bytes {
  std::vector<uint8_t> b;
  void u8(int v) { b.push_back(static_cast<uint8_t>(v)); }
  void u16(int v) { u8(v & 0xff), u8((v >> 8) & 0xff); }
  void u32(uint32_t v) { u16(static_cast<int>(v & 0xffff)), u16(static_cast<int>(v >> 16)); }
  void tag(const char* t) { b.insert(b.end(), t, t + 4); }
  // Fixed 20-byte name field: longer names are cut at 20 characters, shorter ones padded with
  // zeros, so a name of exactly 20 characters has no terminating zero.
  void name(const std::string& s) {
    for (size_t i = 0; i < 20; ++i) u8(i < s.size() ? s[i] : 0);
  }
  // The size field counts only the body; an odd-sized body gets one pad byte after it so the next
  // chunk starts on an even offset, as RIFF requires.
  void chunk(const char* id, const Bytes& body) {
    tag(id), u32(static_cast<uint32_t>(body.b.size()));
    b.insert(b.end(), body.b.begin(), body.b.end());
    if (body.b.size() % 2) u8(0);
  }
  // A LIST chunk's body is its four-character type followed by the sub-chunks, so its size
  // includes those four type bytes.
  void list(const char* type, const Bytes& body) {
    Bytes inner;
    inner.tag(type);
    inner.b.insert(inner.b.end(), body.b.begin(), body.b.end());
    chunk("LIST", inner);
  }
};

// A SoundFont 2.01 file, written field by field from the file format.
std::vector<uint8_t> soundFont(const FontContents& contents) {
  // INFO holds the format version 2.1 (major 2, minor 1 in ifil), the sound engine name and the
  // bank name.
  Bytes info, ifil, inam, isng;
  ifil.u16(2), ifil.u16(1);
  inam.name("test font");
  isng.name("EMU8000");
  info.chunk("ifil", ifil), info.chunk("isng", isng), info.chunk("INAM", inam);

  Bytes smpl, shdr;
  for (const FontSample& s : contents.samples) {
    // Offsets in shdr count 16-bit sample points, not bytes: the first sample starts at 0, and
    // with its 3000 points and 46 zeros PianoLow places PianoHigh at 3046.
    uint32_t start = static_cast<uint32_t>(smpl.b.size() / 2);
    for (int16_t v : s.data) smpl.u16(static_cast<uint16_t>(v));
    for (int i = 0; i < 46; ++i) smpl.u16(0);  // the zeros each sample must be followed by
    shdr.name(s.name);
    // The end is one past the last point, and the loop points get the same offset, so PianoHigh's
    // loop 2000..7000 is written as 5046..10046.
    shdr.u32(start), shdr.u32(start + static_cast<uint32_t>(s.data.size()));
    shdr.u32(start + s.loopStart), shdr.u32(start + s.loopEnd);
    // Original pitch 60, pitch correction 0, sample link 0 and sample type 1, a mono sample.
    shdr.u32(s.rate), shdr.u8(60), shdr.u8(0), shdr.u16(0), shdr.u16(1);
  }
  // The terminal EOS record pads with 26 zeros to the 46 bytes every shdr record takes (20 name
  // bytes, five 32-bit fields, two bytes, two 16-bit fields).
  shdr.name("EOS");
  for (int i = 0; i < 26; ++i) shdr.u8(0);
  Bytes sdta;
  sdta.chunk("smpl", smpl);

  // mod holds one 10-byte record of zeros and is written as both pmod and imod, so no bag has
  // modulators.
  Bytes phdr, pbag, pgen, inst, ibag, igen, mod;
  // Running totals: each bag stores the index of its first generator and each instrument its first
  // bag, and the terminal records use the final totals, so a reader takes an item's count as the
  // next item's start minus its own.
  int presetGens = 0, instrumentBags = 0, instrumentGens = 0;
  for (size_t p = 0; p < contents.presets.size(); ++p) {
    const FontPreset& preset = contents.presets[p];
    // Each preset has exactly one bag, so its first bag index is simply p; the three zero words
    // fill the library, genre and morphology fields.
    phdr.name(preset.name), phdr.u16(preset.program), phdr.u16(preset.bank), phdr.u16(static_cast<int>(p));
    phdr.u32(0), phdr.u32(0), phdr.u32(0);
    pbag.u16(presetGens), pbag.u16(0);
    // Instruments are written in the same order as presets, so preset p's single generator,
    // instrument (41), points at instrument p.
    pgen.u16(41), pgen.u16(static_cast<int>(p)), ++presetGens;  // instrument
    // An instrument's bags are its zones, starting at the bags already written for earlier
    // instruments.
    inst.name(preset.name), inst.u16(instrumentBags);
    for (const FontZone& z : preset.zones) {
      ibag.u16(instrumentGens), ibag.u16(0), ++instrumentBags;
      igen.u16(43), igen.u8(z.lowKey), igen.u8(z.highKey);  // key range
      igen.u16(58), igen.u16(z.rootKey);                    // root key
      igen.u16(54), igen.u16(z.loops ? 1 : 0);              // sample modes
      igen.u16(53), igen.u16(z.sample);                     // sample, last
      // Each zone writes exactly four generators: key range, root key, sample modes and sample.
      instrumentGens += 4;
    }
  }
  // The EOP record's bag index equals presetGens here, since each preset has one bag with one
  // generator.
  phdr.name("EOP"), phdr.u16(0), phdr.u16(0), phdr.u16(static_cast<int>(contents.presets.size()));
  phdr.u32(0), phdr.u32(0), phdr.u32(0);
  pbag.u16(presetGens), pbag.u16(0);
  // Terminal generator record: operator 0 with amount 0, four bytes in all.
  pgen.u32(0);
  inst.name("EOI"), inst.u16(instrumentBags);
  ibag.u16(instrumentGens), ibag.u16(0);
  igen.u32(0);
  for (int i = 0; i < 10; ++i) mod.u8(0);
  Bytes pdta;
  // The pdta sub-chunks go in the order the format fixes: presets, their bags, modulators and
  // generators, then the same for instruments, then sample headers.
  pdta.chunk("phdr", phdr), pdta.chunk("pbag", pbag), pdta.chunk("pmod", mod), pdta.chunk("pgen", pgen);
  pdta.chunk("inst", inst), pdta.chunk("ibag", ibag), pdta.chunk("imod", mod), pdta.chunk("igen", igen);
  pdta.chunk("shdr", shdr);

  Bytes body, file;
  // The RIFF form type sfbk, followed by the INFO, sdta and pdta lists in that order.
  body.tag("sfbk");
  body.list("INFO", info), body.list("sdta", sdta), body.list("pdta", pdta);
  file.chunk("RIFF", body);
  return file.b;
}

// Amplitude 12000 of the 32767 an int16 can hold, rounded to the nearest integer.
std::vector<int16_t> sine(size_t count, double hz, uint32_t rate) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * hz * i / rate)));
  return out;
}

class GmBankTool : public ::testing::Test {
 protected:
  // The scratch directory is named after the running test, so each test gets its own files.
  test::ScratchDir dir{std::string("gm-bank-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};

  // The ofstream is a temporary that closes at the end of the statement, so the bytes are flushed
  // before the path is returned and a tool reads it.
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir.file(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
    return dir.file(name);
  }
  std::vector<uint8_t> read(const std::string& name) {
    std::ifstream in(dir.file(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  test::CommandResult run(const std::string& arguments) {
    return test::runCommand(tool + " " + arguments, dir.file("stderr.txt"));
  }
};

// Three used samples (one at 44100 Hz), listed out of program order, with a
// variation bank the bank leaves out and a second preset sharing a sample.
FontContents smallFont() {
  // Sample indices: 0 PianoLow, 1 PianoHigh (44100 Hz), 2 Kick, 3 Unused; only the bank-8
  // Variation preset uses Unused, and Harpsichord shares PianoLow.
  FontContents contents;
  contents.samples = {{"PianoLow", 22050, sine(3000, 220, 22050), 1000, 2800},
                  {"PianoHigh", 44100, sine(8000, 880, 44100), 2000, 7000},
                  {"Kick", 22050, sine(1500, 60, 22050)},
                  {"Unused", 22050, sine(500, 100, 22050)}};
  // Zone fields by position: low key, high key, root key, sample, loops; Kit is in bank 128, the
  // SoundFont percussion bank.
  contents.presets = {{"Kit", 128, 0, {{36, 36, 36, 2}}},
                  {"Piano", 0, 0, {{0, 59, 57, 0, true}, {60, 127, 81, 1, true}}},
                  {"Variation", 8, 0, {{0, 127, 60, 3}}},
                  {"Harpsichord", 0, 6, {{0, 127, 57, 0}}}};
  return contents;
}

TEST_F(GmBankTool, BankHoldsOneWavePerSampleInOrderForLoaderAndIndependentReader) {
  FontContents contents = smallFont();
  std::string font = write("font.sf2", soundFont(contents));

  // mkdls writes the DLS bank to -o and a Markdown listing of its waves to --list.
  test::CommandResult made = run("mkdls '" + font + "' -o '" + dir.file("gm.dls") + "' --list '" + dir.file("gm.md") + "'");
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<uint8_t> dls = read("gm.dls");

  // The engine's loader: exactly the three used samples, in the order the
  // instruments first use them (Piano's two, then the kit's), at 22050 Hz.
  Engine engine;
  loadDlsWaves(engine, dls);
  // Expected source lengths at 22050 Hz: PianoHigh's 8000 points at 44100 Hz become 4000. The
  // engine holds two frames per source sample, so its lengths are twice these (8000 for
  // PianoHigh), and source sample s is frame 2*s.
  const std::vector<size_t> samples = {3000, 4000, 1500};
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(engine.waveLengths[i], 2 * samples[i]) << "wave " << i;
  // The fourth slot stays empty because Unused is left out of the bank.
  EXPECT_EQ(engine.waveLengths[3], 0u);
  // A sample already at 22050 Hz is taken as it is.
  std::vector<int16_t> low = contents.samples[0].data;
  // Every 97th point of a wave taken unchanged must equal the int16 value scaled by 1/32768.
  for (size_t s = 0; s < low.size(); s += 97) EXPECT_EQ(engine.waveFrames[0][2 * s][0], low[s] / 32768.0) << s;
  // The resampled one keeps its tone: a zero crossing every 22050/880/2
  // samples, counted over the whole wave.
  int crossings = 0;
  // Counts sign changes between successive source samples of the resampled wave; 880 Hz gives two
  // per cycle, about 2*880*4000/22050, roughly 319.3, within 2.
  for (size_t s = 1; s < 4000; ++s)
    crossings += (engine.waveFrames[1][2 * s - 2][0] < 0) != (engine.waveFrames[1][2 * s][0] < 0);
  EXPECT_NEAR(crossings, 2 * 880 * 4000 / 22050.0, 2);

  ASSERT_TRUE(fs::exists("/usr/bin/dlsdump")) << "scripts/setup.sh installs gigtools";
  test::CommandResult dump = test::runCommand("dlsdump '" + dir.file("gm.dls") + "'", dir.file("dump.txt"));
  ASSERT_EQ(dump.status, 0) << dump.out;
  // The dump must show all three waves at 22050 Hz, Piano and Harpsichord by their programs, Kit
  // at MIDIBank=0 program 0 although the SoundFont places it in bank 128, and each region's sample
  // and key range.
  for (const char* expected :
       {"Sample 1) \"PianoLow\", 22050Hz, 1 Channels", "Sample 2) \"PianoHigh\", 22050Hz, 1 Channels",
        "Sample 3) \"Kick\", 22050Hz, 1 Channels", "\"Piano\",  MIDIBank=0, MIDIProgram=0",
        "\"Harpsichord\",  MIDIBank=0, MIDIProgram=6", "\"Kit\",  MIDIBank=0, MIDIProgram=0",
        "Region 1) Sample: \"PianoLow\", 22050Hz, KeyRange=0-59", "Region 2) Sample: \"PianoHigh\", 22050Hz, KeyRange=60-127",
        "Region 1) Sample: \"Kick\", 22050Hz, KeyRange=36-36"})
    EXPECT_NE(dump.out.find(expected), std::string::npos) << expected << "\n" << dump.out;
  // Neither the unused sample nor a fourth sample may reach the bank.
  EXPECT_EQ(dump.out.find("Unused"), std::string::npos) << dump.out;
  EXPECT_EQ(dump.out.find("Sample 4)"), std::string::npos) << dump.out;

  // The listing names each wave's use, with its root key and the loop at
  // 22050 Hz (PianoHigh's 2000..7000 at 44100 Hz is 1000+2500).
  std::vector<uint8_t> listing = read("gm.md");
  std::string text(listing.begin(), listing.end());
  // The loop column is start+length at 22050 Hz: PianoLow's 1000..2800 gives 1000+1800.
  // Harpsichord's zone does not loop, so it shows none although its sample has loop points.
  for (const char* row : {"| 0 | PianoLow | Piano | 0 | n0–b3 | a3 | 0 | 1000+1800 |",
                          "| 1 | PianoHigh | Piano | 0 | c4–g9 | a5 | 0 | 1000+2500 |",
                          "| 0 | PianoLow | Harpsichord | 6 | n0–g9 | a3 | 0 | none |",
                          "| 2 | Kick | Kit (drums) | 0 | c2 | c2 | 0 | none |"})
    EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
}

// A song names waves by instrument and key; they are resolved against the
// bank at build time, and disasm gives the names back with the bank and the
// indices without one.
TEST_F(GmBankTool, SongNamesWavesByInstrumentAndKey) {
  std::string font = write("font.sf2", soundFont(smallFont()));
  ASSERT_EQ(run("mkdls '" + font + "' -o '" + dir.file("gm.dls") + "'").status, 0);
  auto song = [](const std::string& waves) {
    return "title \"Named\"\ntempo 120\ntick 128\n" + waves +
           "voice keys {\n  env = Envelope(release: 0.2)\n"
           "  out = VoiceOut(Sampler(low, pitch: 0) fromInput, env, FlagProbe(env))\n}\n"
           "keyVoices = VoiceManager(keys) voices 8\nchannel 0: keyVoices\nnotes 0 {\n  c4:1\n}\n";
  };
  // c2 (36) falls in Piano's 0-59 region, giving PianoLow; c5 (72) in 60-127 gives PianoHigh;
  // Kit's only key, c2, gives Kick. These are waves 0, 1 and 2.
  const std::string named = "low = DlsWave() dls \"acoustic grand piano\" c2\n"  // General MIDI name, any case
                            "high = DlsWave() dls \"Piano\" c5\n"                 // the bank's own name
                            "kick = DlsWave() dls \"Kit\" c2\n";
  // write() creates an empty file and returns its path; the stream on the next line then fills it
  // with the song text.
  std::string source = write("named.dvs", {});
  std::ofstream(source) << song(named);
  const std::string bank = " --dls '" + dir.file("gm.dls") + "'";
  test::CommandResult built = run("build '" + source + "' -o '" + dir.file("named.dvz") + "'" + bank);
  ASSERT_EQ(built.status, 0) << built.err;

  SongFile file;
  std::string error;
  ASSERT_TRUE(loadSongFile(dir.file("named.dvz"), file, error)) << error;
  // Without a bank, disassembly gives waves by index.
  std::string plain = disassembleSong(file);
  for (const char* line : {"= DlsWave() wave 0\n", "= DlsWave() wave 1\n", "= DlsWave() wave 2\n"})
    EXPECT_NE(plain.find(line), std::string::npos) << line << "\n" << plain;
  // With the bank, each wave is named by the General MIDI name of its instrument and the lowest
  // key of its region, so the 0-59 region shows n0 and the 60-127 region c4.
  test::CommandResult withBank = run("disasm '" + dir.file("named.dvz") + "'" + bank);
  ASSERT_EQ(withBank.status, 0) << withBank.err;
  for (const char* line : {"= DlsWave() dls \"Acoustic Grand Piano\" n0\n", "= DlsWave() dls \"Acoustic Grand Piano\" c4\n",
                           "= DlsWave() dls \"Kit\" c2\n"})
    EXPECT_NE(withBank.out.find(line), std::string::npos) << line << "\n" << withBank.out;
  // The named source builds back to the same file.
  std::ofstream(dir.file("again.dvs")) << withBank.out;
  ASSERT_EQ(run("build '" + dir.file("again.dvs") + "' -o '" + dir.file("again.dvz") + "'" + bank).status, 0);
  EXPECT_EQ(read("again.dvz"), read("named.dvz"));

  // The options value BANK stands for the real --dls option built above. Kit plays only c2, so c3
  // (48) has no region.
  const struct {
    const char* waves;
    const char* options;
    const char* message;
  } refused[] = {{"low = DlsWave() dls \"Tuba\" c4\n", "BANK", "the DLS bank has no instrument named \"Tuba\""},
                 {"low = DlsWave() dls \"Kit\" c3\n", "BANK", "\"Kit\" in the DLS bank plays nothing on c3"},
                 {"low = DlsWave() dls \"Piano\" c4\n", "--dls /nonexistent/gm.dls", "cannot open /nonexistent/gm.dls: No such file"}};
  for (const auto& c : refused) {
    std::ofstream(dir.file("bad.dvs")) << song(c.waves);
    std::string options = std::string(c.options) == "BANK" ? bank : std::string(" ") + c.options;
    test::CommandResult result = run("build '" + dir.file("bad.dvs") + "' -o '" + dir.file("bad.dvz") + "'" + options);
    EXPECT_EQ(result.status, 1) << c.waves;
    EXPECT_NE(result.err.find(std::string("bad.dvs:4:17: ") + c.message), std::string::npos) << result.err;
    // A refused build writes no output file.
    EXPECT_FALSE(fs::exists(dir.file("bad.dvz")));
  }
}

TEST_F(GmBankTool, BankTheLoaderCouldNotTakeWholeIsRefusedAndNothingIsWritten) {
  // Five presets, each with 103 single-key zones on their own samples, need 5 * 103 = 515 waves,
  // more than the loader's 512.
  FontContents tooManyWaves;
  for (int p = 0; p < 5; ++p) {
    FontPreset preset{"P" + std::to_string(p), 0, p, {}};
    for (int key = 0; key < 103; ++key) {
      preset.zones.push_back({key, key, key, static_cast<int>(tooManyWaves.samples.size())});
      tooManyWaves.samples.push_back({"S" + std::to_string(tooManyWaves.samples.size()), 22050, sine(64, 440, 22050)});
    }
    tooManyWaves.presets.push_back(preset);
  }
  FontContents tooManyBytes;
  // dlsReadLimit / 2 + 1 sixteen-bit points make more than dlsReadLimit bytes of sample data on
  // their own.
  tooManyBytes.samples = {{"Long", 22050, std::vector<int16_t>(dlsReadLimit / 2 + 1, 5)}};
  tooManyBytes.presets = {{"Long", 0, 0, {{0, 127, 60, 0}}}};
  const struct {
    const char* name;
    const FontContents& contents;
    const char* message;
  } cases[] = {{"waves", tooManyWaves, "the bank needs 515 waves; the engine's loader takes at most 512"},
               {"bytes", tooManyBytes, "bytes; the engine's loader reads only the first 10485759 bytes of the file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string font = write(std::string(c.name) + ".sf2", soundFont(c.contents));
    // A file already at the output path must be left byte for byte as it was when the tool
    // refuses.
    const std::vector<uint8_t> before = {'k', 'e', 'e', 'p'};
    write("gm.dls", before);
    test::CommandResult made = run("mkdls '" + font + "' -o '" + dir.file("gm.dls") + "'");
    EXPECT_EQ(made.status, 1);
    EXPECT_NE(made.err.find(c.message), std::string::npos) << made.err;
    // The refusal is a single line on stderr.
    EXPECT_EQ(std::count(made.err.begin(), made.err.end(), '\n'), 1) << made.err;
    EXPECT_EQ(read("gm.dls"), before);
  }
}

TEST_F(GmBankTool, UnreadableSoundFontGetsOneLineAndNoFile) {
  std::string font = write("text.sf2", {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'});
  // Both a file that is not a SoundFont and a path that does not exist must give one error line
  // starting with the tool, the subcommand and the input path, and no bank.
  for (const std::string& input : {font, dir.file("missing.sf2")}) {
    test::CommandResult made = run("mkdls '" + input + "' -o '" + dir.file("gm.dls") + "'");
    EXPECT_EQ(made.status, 1);
    // rfind with position 0 can only match at the start, so the test passes only if the message
    // begins with this prefix.
    EXPECT_EQ(made.err.rfind("duvidize-song mkdls: " + input + ": ", 0), 0u) << made.err;
    EXPECT_EQ(std::count(made.err.begin(), made.err.end(), '\n'), 1) << made.err;
    EXPECT_FALSE(fs::exists(dir.file("gm.dls")));
  }
}

// docs/gm-bank.md is the tool's listing of the bank scripts/make-bank.sh
// makes; a change to the tool or the SoundFont shows up here.
TEST(GmBankListing, DocumentedWavesAreWhatTheToolListsForTimGM6mb) {
  const std::string font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  if (!fs::exists(font)) GTEST_SKIP() << font << " is not installed (scripts/setup.sh installs it)";
  test::ScratchDir dir("gm-bank-listing");
  // With no -o, only the listing is written.
  test::CommandResult made =
      test::runCommand(tool + " mkdls " + font + " --list '" + dir.file("gm-bank.md") + "'", dir.file("stderr.txt"));
  ASSERT_EQ(made.status, 0) << made.err;
  auto text = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // The generated listing must match the checked-in document byte for byte.
  EXPECT_EQ(text(dir.file("gm-bank.md")), text(std::string(DVZ_SOURCE_DIR) + "/docs/gm-bank.md"))
      << "regenerate with: duvidize-song mkdls " << font << " --list docs/gm-bank.md";
}

// The frequency whose period the signal repeats at most strongly: the first
// autocorrelation peak within 90 % of the highest, so that a strong second
// harmonic is not taken for the fundamental.
double fundamentalHz(const std::vector<float>& signal, double rate) {
  // The lags searched cover 2000 Hz down to 50 Hz: at 44100 Hz, 22 to 882 samples. One extra lag
  // on each side is computed so each candidate has both neighbours for the parabola.
  const size_t shortest = static_cast<size_t>(rate / 2000), longest = static_cast<size_t>(rate / 50);
  std::vector<double> correlation(longest + 2, 0.0);
  for (size_t lag = shortest - 1; lag <= longest + 1; ++lag)
    for (size_t i = 0; i + lag < signal.size(); ++i) correlation[lag] += double{signal[i]} * signal[i + lag];
  // end() - 1 leaves out the extra lag, so the highest value is taken over shortest..longest only.
  double best = *std::max_element(correlation.begin() + static_cast<long>(shortest), correlation.end() - 1);
  for (size_t lag = shortest; lag <= longest; ++lag) {
    const double a = correlation[lag - 1], b = correlation[lag], c = correlation[lag + 1];
    // A candidate must be a local maximum at least 90 % as strong as the highest, so the first lag
    // that qualifies, the shortest period, wins.
    if (b >= 0.9 * best && b >= a && b >= c) {
      double shift = (a - c) / (2 * (a - 2 * b + c));  // parabola through the three
      // The parabola's vertex refines the lag between samples before the lag is converted to a
      // frequency.
      return rate / (static_cast<double>(lag) + shift);
    }
  }
  // 0 when no lag qualifies.
  return 0;
}

// The bank scripts/make-bank.sh installs from Debian's TimGM6mb: the piano
// wave whose region holds c4, played by a Sampler in a voice, sounds c4.
TEST(GmBankInstalled, PianoWaveInAVoiceSoundsTheNoteItsRegionIsFor) {
  const std::string font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  if (!fs::exists(installedDlsPath) || !fs::exists(font))
    GTEST_SKIP() << "no bank at " << installedDlsPath << " (scripts/make-bank.sh makes it)";
  GmBank bank;
  std::string error;
  // The SoundFont is read again in memory at the bank's rate, so the test can know which region
  // and wave c4 uses.
  ASSERT_TRUE(readSoundFontBank(font, gmBankRate, bank, error)) << error;
  std::ifstream in(installedDlsPath, std::ios::binary);
  std::vector<uint8_t> installed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<DlsDataChunk> chunks = scanDlsDataChunks(installed);
  // The installed file must have one data chunk per wave, each with the same sample count, or it
  // was made from another font.
  ASSERT_EQ(chunks.size(), bank.waves.size()) << installedDlsPath << " is not TimGM6mb's bank; rerun scripts/make-bank.sh";
  for (size_t i = 0; i < chunks.size(); ++i) ASSERT_EQ(chunks[i].samples, bank.waves[i].samples.size()) << "wave " << i;

  // The first instrument is taken as the piano, and the asserts check it is a melodic program 0.
  const BankInstrument& piano = bank.instruments.front();
  ASSERT_FALSE(piano.drum);
  ASSERT_EQ(piano.program, 0);
  auto region = std::find_if(piano.regions.begin(), piano.regions.end(),
                             [](const BankRegion& r) { return r.lowKey <= 60 && 60 <= r.highKey; });
  ASSERT_NE(region, piano.regions.end());
  // Played at the recorded speed the wave sounds at its root key less its fine
  // tune (which tunes playback, as in the SoundFont); the Sampler's pitch
  // moves it by 128 semitones per 1.0.
  const double semitones = 60 - region->unityNote + region->fineTuneCents / 100.0;
  char pitch[32];
  std::snprintf(pitch, sizeof pitch, "%.6f", semitones / 128);

  test::ScratchDir dir("gm-bank-piano");
  std::ofstream(dir.file("piano.dvs")) << "title \"Piano\"\ntempo 60\ntick 128\ntail 1\n"
                                       << "piano = DlsWave() wave " << region->wave << "\n"
                                       << "voice keys {\n  env = Envelope(release: 0.2)\n"
                                       << "  out = VoiceOut(Sampler(piano, pitch: " << pitch
                                       << ") fromInput, env, FlagProbe(env))\n}\n"
                                       << "keyVoices = VoiceManager(keys) voices 8\nchannel 0: keyVoices\n"
                                       << "notes 0 {\n  c4:2\n}\n";
  for (const std::string& step : {"build '" + dir.file("piano.dvs") + "' -o '" + dir.file("piano.dvz") + "'",
                                  "render '" + dir.file("piano.dvz") + "' -o '" + dir.file("piano.wav") + "' --dls '" +
                                      installedDlsPath + "'"}) {
    test::CommandResult result = test::runCommand(tool + " " + step, dir.file("stderr.txt"));
    ASSERT_EQ(result.status, 0) << step << "\n" << result.err;
  }
  std::ifstream wav(dir.file("piano.wav"), std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(wav), std::istreambuf_iterator<char>()};
  // A 44-byte header then interleaved stereo 32-bit floats, 8 bytes a frame; the file must hold
  // more than 8 seconds at 44100 Hz.
  ASSERT_GT(bytes.size(), 44u + 8 * 44100);
  const float* frames = reinterpret_cast<const float*>(bytes.data() + 44);
  // 50 ms to 300 ms into the note: past the hammer, before the sound decays.
  std::vector<float> left;
  float peak = 0;
  // Frames 2205..13230 are 50 ms..300 ms at 44100 Hz; only the left channel, the even floats, is
  // used.
  for (size_t f = 2205; f < 13230; ++f) {
    left.push_back(frames[2 * f]);
    peak = std::max(peak, std::abs(frames[2 * f]));
  }
  EXPECT_GT(peak, 0.02f) << "the note is not audible";
  // c4 is nine semitones below a4 (440 Hz), about 261.63 Hz; 1 % allows about 2.6 Hz.
  const double c4 = 440 * std::pow(2.0, -9 / 12.0);
  EXPECT_NEAR(fundamentalHz(left, 44100), c4, c4 * 0.01) << "wave " << region->wave << ", root " << region->unityNote << ", fine tune " << region->fineTuneCents;
}

// The example that needs the bank: it builds against it and every note of
// its melody sounds (a wave past the bank's end would leave it silent).
TEST(GmBankInstalled, ExampleMelodySoundsOnTheBank) {
  if (!fs::exists(installedDlsPath)) GTEST_SKIP() << "no bank at " << installedDlsPath;
  test::ScratchDir dir("gm-bank-example");
  const std::string dls = " --dls '" + std::string(installedDlsPath) + "'";
  for (const std::string& step :
       {"build " DVZ_SOURCE_DIR "/examples/gm-bank/ode.dvs -o '" + dir.file("ode.dvz") + "'" + dls,
        "render '" + dir.file("ode.dvz") + "' -o '" + dir.file("ode.wav") + "'" + dls}) {
    test::CommandResult result = test::runCommand(tool + " " + step, dir.file("stderr.txt"));
    ASSERT_EQ(result.status, 0) << step << "\n" << result.err;
  }
  std::ifstream wav(dir.file("ode.wav"), std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(wav), std::istreambuf_iterator<char>()};
  const float* frames = reinterpret_cast<const float*>(bytes.data() + 44);
  // Stereo float frames after the 44-byte header, 8 bytes each.
  const size_t count = (bytes.size() - 44) / 8;
  // 100 beats a minute, eighth notes: each 0.3 s window holds a note onset.
  for (size_t start = 0; start + 13230 < count && start < 9 * 44100; start += 13230) {
    float peak = 0;
    for (size_t f = start; f < start + 13230; ++f) peak = std::max(peak, std::abs(frames[2 * f]));
    EXPECT_GT(peak, 0.05f) << "silent at " << start / 44100.0 << " s";
  }
}

}  // namespace
}  // namespace dvz
