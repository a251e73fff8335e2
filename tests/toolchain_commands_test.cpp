// The duvidize-song subcommands, run as the user runs them: the built
// program, its exit status, its standard output and its error lines.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>

#include "engine/level_meter.h"
#include "nodes/envelope.h"
#include "nodes/oscillator.h"
#include "nodes/voices.h"
#include "tools/authoring/patch_builder.h"
#include "tests/toolchain_cli.h"
#include "tests/toolchain_fixture.h"
#include "tools/formats/song_checks.h"
#include "tools/formats/song_events.h"

namespace dvz {
namespace {

int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST_F(SongTool, EventsAreListedInDeliveryOrder) {
  CommandResult r = run("events " + save("song.dvz", fixture::fixtureSong(fixture::fixtureEvents())));
  ASSERT_EQ(r.status, 0) << r.err;
  // Within a tick a channel's note-offs come before its note-ons, and
  // channel 0's records before channel 3's.
  EXPECT_EQ(r.out,
            "0 0 on 48 100\n"
            "0 0 on 64 90\n"
            "10 3 cc 7 80\n"
            "20 0 off 48\n"
            "20 0 off 64\n"
            "20 0 on 64 70\n"
            "30 3 on 36 127\n"
            "40 0 off 64\n"
            "40 3 off 36\n");
}

TEST_F(SongTool, CheckAcceptsAGoodFileAndRejectsDamagedOnes) {
  std::string good = save("good.dvz", fixture::fixtureSong(fixture::fixtureEvents()));
  CommandResult r = run("check " + good);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, good + ": valid\n");

  std::vector<uint8_t> bytes = readBytes(good);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* expected;
  };
  std::vector<Case> cases;
  for (size_t length : {size_t{0}, size_t{3}, size_t{10}, bytes.size() / 2, bytes.size() - 1})
    cases.push_back({"truncated", std::vector<uint8_t>(bytes.begin(), bytes.begin() + length), ": byte "});
  std::vector<uint8_t> flipped = bytes;
  flipped[bytes.size() / 2] ^= 1;
  cases.push_back({"flipped bit", flipped, "checksum does not match"});

  SongFile badPatch = fixture::fixtureSong(fixture::fixtureEvents());
  badPatch.patch[0] = 0x7F | 0x8000;  // a root of a type with no entry
  cases.push_back({"engine check", serializeSongFile(badPatch), ": patch word 0: "});

  for (const Case& c : cases) {
    std::string file = path("bad.dvz");
    writeBytes(file, c.bytes);
    r = run("check " + file);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(r.out.empty()) << c.name;
    EXPECT_EQ(r.err.rfind(file + ":", 0), 0u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << c.name << ": " << r.err;
  }
}

// Two managers split channel 0 at middle C: 32 note-ons for each in one tick
// fit their queues, 33 for one of them do not.
TEST_F(SongTool, CheckCountsQueuedNotesPerVoiceManager) {
  std::vector<SongEvent> fits, overflows;
  for (uint8_t i = 0; i < 32; ++i) {
    fits.push_back({5, 0, SongEvent::noteOn, static_cast<uint8_t>(20 + i), 90, 0});
    fits.push_back({5, 0, SongEvent::noteOn, static_cast<uint8_t>(70 + i), 90, 0});
    overflows.push_back({5, 0, SongEvent::noteOn, static_cast<uint8_t>(70 + i), 90, 0});
  }
  overflows.push_back({5, 0, SongEvent::noteOn, 127, 90, 0});
  CommandResult r = run("check " + save("fits.dvz", fixture::fixtureSong(fits)));
  EXPECT_EQ(r.status, 0) << r.err;
  r = run("check " + save("overflows.dvz", fixture::fixtureSong(overflows)));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tick 5: the voice manager at patch word 120 (channel 0) gets more than 32 note-ons"),
            std::string::npos)
      << r.err;
}

TEST(SongStreamChecks, RecordGoingBackInTimeIsDeliveredLateAndReported) {
  // One note-on record of channel 2 whose second event lies before its first.
  std::vector<uint8_t> planes = {0x02, 0, 0, 0x21, 5, 3, 0, 0, 0, 0, 60, 62, 100, 101};
  std::vector<uint8_t> song(16, 0);
  float tempo = 120;
  int32_t length = 44100;
  uint32_t tickLength = 16, count = static_cast<uint32_t>(planes.size());
  std::memcpy(song.data(), &tempo, 4);
  std::memcpy(song.data() + 4, &length, 4);
  std::memcpy(song.data() + 8, &tickLength, 4);
  std::memcpy(song.data() + 12, &count, 4);
  uint8_t previous = 0;
  for (uint8_t b : planes) song.push_back(static_cast<uint8_t>(b - previous)), previous = b;
  song.insert(song.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  DecodedSong decoded;
  std::string error;
  ASSERT_TRUE(decodeSongEvents(song, decoded, error)) << error;
  ASSERT_EQ(decoded.events.size(), 2u);
  EXPECT_EQ(formatSongEvent(decoded.events[0].event), "5 2 on 60 100");
  EXPECT_EQ(formatSongEvent(decoded.events[1].event), "3 2 on 62 101");
  std::vector<std::string> problems = checkSongAgainstPatch(PatchGraph{}, decoded);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], "song byte 16: channel 2 note-on record goes back from tick 5 to tick 3 at event 1");

  song.resize(song.size() - 6);  // cut into the record's planes
  EXPECT_FALSE(decodeSongEvents(song, decoded, error));
  EXPECT_EQ(error, "byte 12: event byte count 14 runs past the end of the stream");
}

TEST_F(SongTool, InfoSummarisesTheSong) {
  CommandResult r = run("info " + save("song.dvz", fixture::fixtureSong(fixture::fixtureEvents())));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* expected : {
           "title          Fixture\n",
           "author         Toolchain tests\n",
           "tempo          120 BPM\n",
           "length         44100 frames (0:01.00)\n",
           "tick length    128 frames (2.90 ms)\n",
           "events         4 note-ons, 4 note-offs, 1 controller value in 5 records\n",
           "  VoiceManager            3 global\n",
           "  VoiceParam gate         1 per voice\n",
           "voice managers 3\n",
           "  channel 0   keys   0-59   64 voices",
           "  channel 0   keys  60-127  32 voices",
           "  channel 3   keys   0-127   8 voices",
           "  slot 2   22050 Hz     130 bytes     2 blocks  0.029 s\n",
           "Controller    \"<v/>hi\"\n",
       })
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\nin:\n" << r.out;
}

TEST_F(SongTool, FullDotOutputIsAcceptedByGraphviz) {
  std::string song = save("song.dvz", fixture::fixtureSong(fixture::fixtureEvents()));
  CommandResult r = run("dot --all " + song + " > " + path("song.dot"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string command = "dot -Tsvg '" + path("song.dot") + "' -o '" + path("song.svg") + "' 2>'" + path("dot.err") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << "graphviz rejected the output (or is missing)";
  EXPECT_GT(fs::file_size(path("song.svg")), 0u);

  std::string text = readText(path("song.dot"));
  // The voice graph sits in the cluster of the first manager that plays it,
  // each node once, with its type; the manager's template edge is dashed.
  size_t voiceCluster = text.find("subgraph cluster_voice_n113 {");
  ASSERT_NE(voiceCluster, std::string::npos) << text;
  size_t voiceOut = text.find("\n    n106 [label=\"voice1.voiceOut1\\nVoiceOut\"]");
  ASSERT_NE(voiceOut, std::string::npos) << text;
  EXPECT_GT(voiceOut, voiceCluster);
  EXPECT_EQ(text.find("\n    n106 [label", voiceOut + 1), std::string::npos);
  EXPECT_NE(text.find("label=\"voice of manager1 (channel 0, keys 0-59)\""), std::string::npos) << text;
  EXPECT_NE(text.find("n3 [label=\"channel0\\nChannelOutput\"]"), std::string::npos) << text;
  EXPECT_NE(text.find("n106 -> n113 [label=\"voice\", style=dashed]"), std::string::npos);
  EXPECT_NE(text.find("[shape=plaintext, label=\"(0.25, -0.25)\"]"), std::string::npos);
}

// Each node disasm writes ("name = Type(" lines) as other voice blocks
// refer to it: "voice1.sub1" inside "voice voice1 { ... }".
std::vector<std::pair<std::string, std::string>> nodesDefinedIn(const std::string& source) {
  static const std::regex block(R"(^voice (\w+) \{$)"), node(R"(^ *(\w+) = ([A-Z]\w*)\()");
  std::vector<std::pair<std::string, std::string>> nodes;
  std::istringstream lines(source);
  std::string line, voicePrefix;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, block)) voicePrefix = m[1].str() + ".";
    else if (line == "}") voicePrefix.clear();
    else if (std::regex_search(line, m, node)) nodes.emplace_back(voicePrefix + m[1].str(), m[2].str());
  }
  return nodes;
}

TEST_F(SongTool, FullDotLabelsNodesWithTheNamesDisasmGives) {
  SongFile file = fixture::fixtureSong(fixture::fixtureEvents());
  std::string song = save("song.dvz", file);
  CommandResult disasm = run("disasm " + song);
  CommandResult dot = run("dot --all " + song);
  ASSERT_EQ(disasm.status, 0) << disasm.err;
  ASSERT_EQ(dot.status, 0) << dot.err;
  std::vector<std::pair<std::string, std::string>> nodes = nodesDefinedIn(disasm.out);
  ASSERT_EQ(nodes.size(), 12u) << "the fixture's eight voice nodes, controller and three managers\n" << disasm.out;
  for (const auto& [name, type] : nodes)
    EXPECT_NE(dot.out.find("[label=\"" + name + "\\n" + type), std::string::npos) << name << " in\n" << dot.out;

  // A head the compiler never writes: disasm gives the patch as raw words,
  // so the nodes keep their word indices.
  file.patch[0] = 17 | 2 << 8 | 0x8000;  // an Add at the root
  song = save("foreign.dvz", file);
  disasm = run("disasm " + song);
  dot = run("dot --all " + song);
  ASSERT_EQ(dot.status, 0) << dot.err;
  ASSERT_NE(disasm.out.find("\npatch "), std::string::npos) << disasm.out;
  EXPECT_NE(dot.out.find("n106 [label=\"n106\\nVoiceOut\"]"), std::string::npos) << dot.out;
  EXPECT_NE(dot.out.find("label=\"voice of n113 (channel 0, keys 0-59)\""), std::string::npos) << dot.out;
}

// The first line of each node's label -> the node's id, and the whole label.
std::map<std::string, std::pair<std::string, std::string>> dotNodesByTitle(const std::string& dot) {
  static const std::regex node(R"re(\n +(n\d+) \[label="([^"]*)"\];)re");
  std::map<std::string, std::pair<std::string, std::string>> nodes;
  for (std::sregex_iterator m(dot.begin(), dot.end(), node), end; m != end; ++m) {
    std::string label = (*m)[2].str();
    nodes[label.substr(0, label.find("\\n"))] = {(*m)[1].str(), label};
  }
  return nodes;
}

// What a reader of a song's picture needs, from a small source: the output
// stage named, constants inside the node they feed (at their defaults left
// out), edges named after the input they feed, channels that play nothing,
// empty sums and the voice's FlagProbe box left out, voice graphs as
// clusters named after their block.
TEST_F(SongTool, DotDrawsASourceAsItsReaderKnowsIt) {
  std::ofstream(path("song.dvs")) << "title \"Small\"\n"
                                     "voice lead {\n"
                                     "  env = Envelope(attack: 10 ms, release: 0.2)\n"
                                     "  osc = Oscillator(gain: 0.3) saw track\n"
                                     "  out = VoiceOut(osc, env, FlagProbe(env))\n"
                                     "}\n"
                                     "leads = VoiceManager(lead) keys c4..c5 voices 8\n"
                                     "channel 3 gain [0.5, 0.25]: leads\n"
                                     "output master gain 0.7\n"
                                     "notes 3 { c4 }\n"
                                     "notes 5 { e4 }\n";
  CommandResult r = run("dot " + path("song.dvs"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& dot = r.out;
  EXPECT_EQ(dot.find("plaintext"), std::string::npos) << "constants have no boxes of their own\n" << dot;
  for (const char* box : {"ChannelOutput", "FlagProbe"}) EXPECT_EQ(dot.find(box), std::string::npos) << box << " in\n" << dot;

  std::map<std::string, std::pair<std::string, std::string>> nodes = dotNodesByTitle(dot);
  std::map<std::string, std::string> expectedLabels = {
      {"output", "output\\ngain 0.7"},
      {"channel 3 (voices: lead)", "channel 3 (voices: lead)\\ngain (0.5, 0.25)"},
      {"channel 5 (no voice manager)", "channel 5 (no voice manager)"},  // notes that nothing plays
      // constants in their unit: as written where that is short, else three digits
      {"env", "env\\nEnvelope\\nattack 10 ms\\nrelease 75.9 ms"},
      {"leads", "leads\\nVoiceManager\\n8 voices, keys 60-72"},
      {"osc", "osc\\nOscillator\\nsaw\\ntrack\\ngain -10.5 dB"},  // fields away from their defaults, as written
  };
  for (const auto& [title, label] : expectedLabels) {
    ASSERT_TRUE(nodes.count(title)) << title << " in\n" << dot;
    EXPECT_EQ(nodes[title].second, label) << dot;
  }
  for (int ch : {0, 1, 2, 4, 6, 15})
    EXPECT_EQ(dot.find("channel " + std::to_string(ch) + " "), std::string::npos) << ch << " in\n" << dot;

  auto id = [&](const std::string& title) { return nodes.count(title) ? nodes[title].first : "?" + title; };
  for (const std::string& edge : {id("osc") + " -> " + id("out") + " [label=\"signal\"]",
                                   // the envelope's FlagProbe is drawn as the edge it makes
                                   id("env") + " -> " + id("out") + " [label=\"amplitude, alive\"]",
                                   id("out") + " -> " + id("leads") + " [label=\"voice\", style=dashed]",
                                   id("leads") + " -> " + id("channel 3 (voices: lead)"),
                                   id("channel 3 (voices: lead)") + " -> " + id("master"),
                                   id("channel 5 (no voice manager)") + " -> " + id("master"),
                                   id("master") + " -> " + id("output")})
    EXPECT_NE(dot.find("  " + edge + ";"), std::string::npos) << edge << " in\n" << dot;

  size_t cluster = dot.find("label=\"voice lead\"");
  ASSERT_NE(cluster, std::string::npos) << dot;
  size_t clusterEnd = dot.find("\n  }\n", cluster);
  for (const char* title : {"env", "osc", "out"}) {
    size_t at = dot.find(" " + id(title) + " [label=");
    EXPECT_TRUE(at > cluster && at < clusterEnd) << title << " belongs to the voice cluster\n" << dot;
  }

  // Arithmetic shows its constants with the operator, not as the input's name.
  std::ofstream(path("arith.dvs")) << "voice lead {\n"
                                      "  env = Envelope()\n"
                                      "  out = VoiceOut(Mul(Oscillator() saw track, 0.5), env, FlagProbe(env))\n"
                                      "}\n"
                                      "leads = VoiceManager(lead)\n"
                                      "channel 0: leads\n"
                                      "dimmed = Sub(Div(master, 4), 0.125)\n"
                                      "output dimmed\n"
                                      "notes 0 { c4 }\n";
  r = run("dot " + path("arith.dvs"));
  ASSERT_EQ(r.status, 0) << r.err;
  nodes = dotNodesByTitle(r.out);
  EXPECT_EQ(nodes["Mul"].second, "Mul\\n× 0.5") << r.out;
  EXPECT_EQ(nodes["Div"].second, "Div\\n÷ 4") << r.out;
  EXPECT_EQ(nodes["dimmed"].second, "dimmed\\nSub\\n− 0.125") << r.out;

  // A song file has no source names: its voice is called by the name disasm gives it.
  r = run("build " + path("song.dvs") + " -o " + path("song.dvz"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run("dot " + path("song.dvz") + " > " + path("song.dot"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string fromFile = readText(path("song.dot"));
  EXPECT_NE(fromFile.find("\"channel 3 (voices: voice1)\\ngain (0.5, 0.25)\""), std::string::npos) << fromFile;
  std::string command = "dot -Tsvg '" + path("song.dot") + "' -o '" + path("song.svg") + "' 2>'" + path("dot.err") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << "graphviz rejected the output (or is missing)";

  // A source with a mistake draws nothing and says where the mistake is.
  std::ofstream(path("bad.dvs")) << "voice lead {\n  out = VoiceOut(nothing)\n}\n";
  r = run("dot " + path("bad.dvs"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(path("bad.dvs") + ":2:"), std::string::npos) << r.err;
}

TEST_F(SongTool, DotOfEveryRepositorySongIsAcceptedByGraphviz) {
  std::vector<std::string> sources = repositorySongSources();
  ASSERT_FALSE(sources.empty());
  for (const std::string& source : sources) {
    CommandResult r = run("build " + source + " -o " + path("song.dvz"));
    ASSERT_EQ(r.status, 0) << source << ": " << r.err;
    for (const std::string& drawn : {source, path("song.dvz"), "--all " + path("song.dvz")}) {
      fs::remove(path("song.svg"));
      r = run("dot " + drawn + " | dot -Tsvg -o " + path("song.svg"));
      EXPECT_EQ(r.status, 0) << drawn << ": " << r.err;
      EXPECT_TRUE(fs::exists(path("song.svg")) && fs::file_size(path("song.svg")) > 0) << drawn;
    }
  }
}

TEST_F(SongTool, RenderMatchesTheBareStreamRender) {
  SongFile file = fixture::fixtureSong(fixture::fixtureEvents());
  std::string song = save("song.dvz", file);
  CommandResult r = run("render " + song + " -o " + path("song.wav"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("x real time"), std::string::npos) << r.err;

  std::vector<uint8_t> patchBytes;
  for (uint16_t w : file.patch) patchBytes.insert(patchBytes.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)});
  writeBytes(path("patch.bin"), patchBytes);
  writeBytes(path("song.bin"), file.song);
  std::ostringstream indices;
  indices << file.indices.monoStart << ',' << file.indices.stereoStart << ',' << file.indices.constEnd;
  r = run("render-raw --patch " + path("patch.bin") + " --song " + path("song.bin") + " --indices " + indices.str() +
          " -o " + path("raw.wav"));
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<uint8_t> rendered = readBytes(path("song.wav")), raw = readBytes(path("raw.wav"));
  EXPECT_EQ(rendered.size(), 44u + 44100 * 8);
  EXPECT_TRUE(rendered == raw);
  bool anySound = false;
  for (size_t i = 44; i < rendered.size(); ++i) anySound |= rendered[i] != 0;
  EXPECT_TRUE(anySound);
}

// The levels line after the render is that of the frames in the file; a
// saw at twice full scale shows its clipping.
TEST_F(SongTool, RenderReportsTheLevelsOfTheWrittenFrames) {
  const struct {
    const char* what;
    const char* output;
    bool clips;
  } cases[] = {{"quiet", "Oscillator(frequency: 0.02, gain: 0.25) saw", false},
               {"loud", "Oscillator(frequency: 0.02, gain: 2) saw", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path("song.dvs")) << "length 4410\noutput " << c.output << "\n";
    CommandResult r = run("build " + path("song.dvs") + " -o " + path("song.dvz"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run("render " + path("song.dvz") + " -o " + path("song.wav"));
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<uint8_t> wav = readBytes(path("song.wav"));
    ASSERT_EQ(wav.size(), 44u + 4410 * 8);
    std::vector<float> frames(4410 * 2);
    std::memcpy(frames.data(), wav.data() + 44, frames.size() * sizeof(float));
    LevelMeter levels;
    levels.add(frames);
    EXPECT_TRUE(r.err.ends_with("x real time\n" + levels.summary() + "\n")) << r.err;
    const uint64_t beyond = levels.channel(0).beyondFullScale + levels.channel(1).beyondFullScale;
    EXPECT_EQ(beyond > 0, c.clips) << r.err;
    EXPECT_EQ(levels.channel(0).peak > 1.0, c.clips) << r.err;
    EXPECT_GT(levels.channel(0).peak, 0.2) << r.err;
  }
}

// --stats renders the song a second time to count evaluations; the WAV is
// the one a plain render writes. A global Lfo as the output is evaluated
// with the root once a frame: two evaluations per frame. The voice of a
// VoiceOut, an Envelope, an Oscillator and a FlagProbe takes four records.
TEST_F(SongTool, RenderStatsKeepTheWavAndCountEveryEvaluation) {
  std::ofstream(path("song.dvs")) << "tick 16\nlength 1600\n"
                                     "voice beep {\n"
                                     "  env = Envelope(release: 0.1)\n"
                                     "  out = VoiceOut(Oscillator(gain: 0.3) saw track, env, FlagProbe(env))\n"
                                     "}\n"
                                     "beeps = VoiceManager(beep) voices 8\n"
                                     "channel 0: beeps\n"
                                     "tone = Lfo(rate: 1) sine bipolar\n"
                                     // An oscillator puts its own tick in place on its
                                     // first sample; it must go on being counted.
                                     "output Add(tone, Oscillator(gain: 0.1) saw)\n";
  CommandResult r = run("build " + path("song.dvs") + " -o " + path("song.dvz"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run("render " + path("song.dvz") + " -o " + path("plain.wav"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run("render " + path("song.dvz") + " -o " + path("stats.wav") + " --stats");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readBytes(path("plain.wav")) == readBytes(path("stats.wav")));

  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(stats: 1600 frames in [0-9.]+ s: ([0-9]+) frames per second, ([0-9.]+)x real time\n)")))
      << r.err;
  EXPECT_GT(std::stod(m[1]), 0) << r.err;
  EXPECT_GT(std::stod(m[2]), 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(stats: 6400 node evaluations: [0-9.]+ million per second, [0-9.]+ ns each\n)")))
      << r.err;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(stats: peak memory ([0-9.]+) MiB)"))) << r.err;
  EXPECT_GT(std::stod(m[1]), 0) << r.err;
  // Each record: its inputs, the common part and its own state, the
  // Oscillator's for the one copy it plays.
  const uint64_t voiceBytes = blockFootprint(nodeInputBytes(voiceOut::inputCount) + sizeof(Node)) +
                              blockFootprint(nodeInputBytes(envelope::inputCount) + sizeof(Node) + sizeof(EnvelopeState)) +
                              blockFootprint(nodeInputBytes(oscillator::inputCount) + sizeof(Node) + generatorStateBytes(1)) +
                              blockFootprint(nodeInputBytes(flagProbe::inputCount) + sizeof(Node));
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("stats: voice manager at word [0-9]+: 4 nodes, " + std::to_string(voiceBytes) + " bytes per voice\n")))
      << r.err;

  // Without --stats, none of it.
  r = run("render " + path("song.dvz") + " -o " + path("plain.wav"));
  EXPECT_EQ(r.err.find("stats:"), std::string::npos) << r.err;
}

// build, check and render share one length limit: two hours of rendered frames.
TEST_F(SongTool, SongsOverTheLengthLimitAreRefusedByEveryCommand) {
  auto source = [&](const std::string& name, uint64_t length) {
    std::ofstream(path(name)) << "title \"long\"\ntick 128\nlength " << length << "\n";
    return path(name);
  };
  CommandResult r = run("build " + source("limit.dvs", maxSongFrames) + " -o " + path("limit.dvz"));
  EXPECT_EQ(r.status, 0) << r.err;
  r = run("build " + source("over.dvs", maxSongFrames + 1) + " -o " + path("over.dvz"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, path("over.dvs") +
                       ":3:1: the song runs 317520001 frames, more than the two-hour limit of 317520000 frames\n");
  EXPECT_FALSE(fs::exists(path("over.dvz")));

  SongFile over = fixture::fixtureSong(fixture::fixtureEvents());
  over.song = buildSongStream(120.0f, static_cast<int32_t>(maxSongFrames) + 1, 128, {});
  std::string song = save("over.dvz", over);
  for (const std::string& command : {"check " + song, "render " + song + " -o " + path("over.wav")}) {
    r = run(command);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_NE(r.err.find("song byte 4: the song renders 317520128 frames, more than the limit of 317520000"),
              std::string::npos)
        << command << ": " << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << command << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(path("over.wav")));
}

TEST_F(SongTool, UsageAndFileErrors) {
  std::string song = save("song.dvz", fixture::fixtureSong(fixture::fixtureEvents()));
  std::ofstream(path("kept.wav")) << "an earlier render";
  struct Case {
    std::string arguments;
    int status;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"", 2, "usage: duvidize-song COMMAND"},
      {"frobnicate", 2, "unknown command 'frobnicate'"},
      {"info", 2, "duvidize-song info: no song file given"},
      {"info a.dvz b.dvz", 2, "more than one song file given"},
      {"render " + song, 2, "no output file given (-o OUT.wav)"},
      {"render " + song + " -o", 2, "option -o needs a value"},
      {"events --verbose " + song, 2, "unknown option '--verbose'"},
      {"check " + path("absent.dvz"), 1, "cannot open " + path("absent.dvz") + ": No such file or directory"},
      {"render " + song + " -o " + path("no/such/dir/out.wav"), 1, path("no/such/dir/out.wav") + ": "},
      {"render " + path("kept.wav") + " -o " + path("kept.wav"), 1, "not a song file"},
  };
  for (const Case& c : cases) {
    CommandResult r = run(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.arguments << ": " << r.err;
  }
  EXPECT_EQ(readText(path("kept.wav")), "an earlier render");

  CommandResult help = run("render --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.substr(0, help.out.find('\n') + 1),
            "usage: duvidize-song render FILE.dvz -o OUT.wav [--dls FILE.dls] [--stats]\n");
  EXPECT_NE(help.out.find("--stats  after the render"), std::string::npos) << help.out;
}

// An output named through a symbolic link replaces the file the link names
// and keeps the link; a device or FIFO takes the bytes as they are: here the
// pipe to the test behind /proc/self/fd/1 (as behind /dev/stdout, which a
// faulty writer could replace).
TEST_F(SongTool, OutputsGoThroughLinksAndStreamsWithoutReplacingThem) {
  std::string song = save("song.dvz", fixture::fixtureSong(fixture::fixtureEvents()));
  const std::string source = DVZ_SOURCE_DIR "/examples/hello.dvs";
  fs::create_directory(path("kept"));
  for (const auto& [command, input, extension] : {std::tuple{"render", song, ".wav"}, {"build", source, ".dvz"}}) {
    SCOPED_TRACE(command);
    const std::string reference = path(std::string("reference") + extension);
    const std::string link = path(std::string("link") + extension), target = path(std::string("kept/target") + extension);
    ASSERT_EQ(run(std::string(command) + " " + input + " -o " + reference).status, 0);
    fs::create_symlink(target, link);

    CommandResult r = run(std::string(command) + " " + input + " -o /proc/self/fd/1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == readText(reference)) << r.out.size() << " bytes";
    r = run(std::string(command) + " " + input + " -o " + link);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), target);
    EXPECT_TRUE(readBytes(target) == readBytes(reference));
  }
}

// Past a file size limit (ulimit -f, in 512-byte blocks for this shell) the
// write fails with the system's reason instead of SIGXFSZ killing the
// program, and the file that was there stays as it was, with no temporary
// file beside it.
TEST_F(SongTool, AFileSizeLimitIsAWriteErrorThatKeepsTheEarlierFile) {
  std::string song = save("song.dvz", fixture::fixtureSong(fixture::fixtureEvents()));
  const std::string source = DVZ_SOURCE_DIR "/examples/hello.dvs";
  const std::string kept = path("kept.out");
  for (const std::string& command : {"build " + source, "render " + song}) {
    SCOPED_TRACE(command);
    std::ofstream(kept) << "an earlier output";
    CommandResult r = test::runCommand("ulimit -f 1; " + tool + " " + command + " -o " + kept, path("stderr.txt"));
    EXPECT_EQ(r.status, 1);
    const std::string name = command.substr(0, command.find(' '));
    EXPECT_TRUE(r.err.ends_with("duvidize-song " + name + ": " + kept + ": File too large\n")) << r.err;
    // render writes as it renders, so the render stops at the failed write.
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_EQ(readText(kept), "an earlier output");
    for (const auto& entry : fs::directory_iterator(dir->path()))
      EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace dvz
