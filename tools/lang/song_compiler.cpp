// From the parsed source to a song file. Names are collected first, so that
// nodes may refer to nodes written further down (feedback included); then
// every node gets its type, parameter words and inputs; then the patch is
// laid out by the patch builder. The builder pools constants in the order it
// is asked for them, so inputs are resolved in word order (root, channel
// output stages, then the nodes as written) and a disassembled song asks in
// the same order again.
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "base/printable_text.h"
#include "base/read_file.h"
#include "engine/patch_format.h"
#include "engine/validate.h"
#include "nodes/formula.h"
#include "platform/gsm_codec.h"
#include "tools/authoring/patch_builder.h"
#include "tools/catalogue/node_catalogue.h"
#include "tools/formats/midi_import.h"
#include "tools/formats/song_checks.h"
#include "tools/formats/song_warnings.h"
#include "tools/lang/formula.h"
#include "tools/lang/numbers.h"
#include "tools/lang/song_language.h"
#include "tools/lang/song_syntax.h"
#include "tools/lang/wav_reader.h"

namespace dvz {

namespace {

// The beats per minute used when the source has no tempo statement; it drives beat-to-tick
// conversion and the beats unit.
constexpr double defaultTempo = 120;
// The frames per tick used when there is no tick statement.
constexpr uint32_t defaultTickLength = 128;
// The silence after the last event, added to a computed song length.
constexpr double defaultTailSeconds = 2;
constexpr double framesPerSecond = sampleRate;
// tickOf refuses any event tick above this value.
constexpr uint32_t lastTick = 0xFFFFFF;  // tick numbers have three bytes
constexpr size_t maxAttachedBytes = 0xFFFF;

// What an input, the output or a channel gain refers to.
struct Target {
  // node indexes nodes_, and channelOutput holds a channel number in index. mono and stereo are
  // constants held in left and right, and mono keeps right equal to left. A default Target is the
  // mono constant 0.
  enum class Kind { node, master, channelOutput, mono, stereo };
  Kind kind = Kind::mono;
  size_t index = 0;  // node index or channel
  float left = 0, right = 0;
};

struct CompiledNode {
  // This stays null when the type name is unknown. The node then gets no params or inputs, and
  // checkScopes skips it.
  const NodeTypeDescription* description = nullptr;
  uint32_t type = 0;
  bool global = true;
  // The parameter words laid out after the node word: raw params, a Formula's program words, or
  // the packed fields.
  std::vector<uint16_t> params;
  std::vector<Target> inputs;
  std::vector<uint8_t> attachment;
  bool hasAttachment = false;
  // This is filled only when the patch builder lays the node out.
  PatchRef ref;
};

// An absolute path, an empty path or an empty base is returned unchanged. For example, base
// "songs" and "a.wav" give "songs/a.wav".
std::string joinPath(const std::string& baseDir, const std::string& path) {
  if (path.empty() || path[0] == '/' || baseDir.empty()) return path;
  return baseDir.back() == '/' ? baseDir + path : baseDir + "/" + path;
}

// For example, {"lead", "osc"} gives "lead.osc".
std::string joinedPath(const std::vector<std::string>& path) {
  std::string text;
  for (const std::string& part : path) text += (text.empty() ? "" : ".") + part;
  return text;
}

// Only "channel" followed by the channel number as std::to_string writes it matches: "channel7"
// does, "channel07" does not.
std::optional<int> channelOutputName(const std::string& name) {
  for (int ch = 0; ch < channelCount; ++ch)
    if (name == "channel" + std::to_string(ch)) return ch;
  return std::nullopt;
}

class SongCompiler {
 public:
  SongCompiler(const std::string& fileName, const std::string& baseDir, const CompileOptions& options,
               std::vector<std::string>& errors)
      : fileName_(fileName), baseDir_(baseDir), options_(options), errors_(errors) {}

  // The steps are: lex and parse, then the patch, then the song stream, then the song file's
  // checks, then warnings. out is assigned only when no error at all was reported.
  bool run(const std::string& source, SongFile& out) {
    std::vector<Token> tokens;
    SourcePos errorPos;
    std::string message;
    if (!tokenize(source, tokens, errorPos, message) || !parseSong(tokens, syntax_, errorPos, message)) {
      // When the parser marks a repeated statement, the message also names where it was first
      // given.
      error(errorPos, message + (syntax_.firstDefinition ? firstAt(*syntax_.firstDefinition) : ""));
      return false;
    }
    SongFile file;
    if (syntax_.title) file.title = syntax_.title->value;
    if (syntax_.author) file.author = syntax_.author->value;
    if (syntax_.rawPatch)
      rawPatch(file);
    else
      patch(file);
    // songStream still runs after patch errors, but at that point it checks only its tick, tempo
    // and tail statements, then returns.
    songStream(file);
    // The checks map problems back through wordOf_ and eventPos_, so they only run when everything
    // compiled.
    if (errors_.empty()) checkCompiled(file);
    // One closing line counts the errors that were not shown.
    if (hiddenErrors_) errors_.push_back(moreErrorsLine(hiddenErrors_));
    if (!errors_.empty()) return false;
    // Warnings are given only for a song that compiled.
    if (options_.warnings) warn(file);
    out = std::move(file);
    return true;
  }

 private:
  // Past shownErrorLines, errors are only counted. Lines read "file:line:column: message", with
  // the message made printable.
  void error(SourcePos pos, const std::string& message) {
    if (errors_.size() >= shownErrorLines) {
      ++hiddenErrors_;
      return;
    }
    // names and paths quoted from the source may hold control characters
    errors_.push_back(fileName_ + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.column) + ": " +
                      printableText(message));
  }
  // Without a position the line reads "file: message".
  void error(std::optional<SourcePos> pos, const std::string& message) {
    if (pos) return error(*pos, message);
    if (errors_.size() >= shownErrorLines) return void(++hiddenErrors_);
    errors_.push_back(fileName_ + ": " + printableText(message));
  }
  // Appended to a message about a name or statement given twice.
  std::string firstAt(SourcePos pos) const { return " (first at " + at(pos) + ")"; }
  std::string at(SourcePos pos) const {
    return fileName_ + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.column);
  }

  // ---- the song file's own checks

  // build, check and play run these on every song file; run here, each
  // problem points at the node, note or statement of the source behind it.
  // Raw words and bytes are taken as they stand, damaged or not (a damaged
  // file disassembles and builds back): the song check judges those.
  void checkCompiled(const SongFile& file) {
    ValidationReport patch;
    // Raw patch words are not checked here, since they are left to the song check.
    if (!syntax_.rawPatch) patch = checkPatchWords(file.patch, file.indices);
    for (const ValidationProblem& p : patch.problems) {
      // A problem at a node's word is reported at that node's source. A problem at word 0 is
      // reported at the output statement when there is one. Any other problem names the bare word
      // index.
      if (auto node = nodeAtWord().find(static_cast<uint32_t>(p.at)); node != nodeAtWord().end()) {
        const NodeSyntax& n = syntax_.nodes[node->second];
        error(n.pos, "'" + describe(n) + "': " + p.what);
      } else if (p.at == 0 && syntax_.output) {
        error(syntax_.output->pos, p.what);
      } else {
        error(std::nullopt, "patch word " + std::to_string(p.at) + ": " + p.what);
      }
    }
    if (syntax_.rawStream) return;
    ValidationReport bytes = checkSongBytes(file.song);
    DecodedSong song;
    std::string problem;
    bool decoded = decodeSongEvents(file.song, song, problem);
    for (const ValidationProblem& p : bytes.problems) {
      std::optional<SourcePos> pos;
      // A problem in the length field is reported at the length statement. Other problems are
      // matched to the first decoded event that starts at the same byte offset.
      if (p.at == songLengthOffset && syntax_.length) pos = syntax_.length->pos;
      for (size_t i = 0; decoded && !pos && i < song.events.size(); ++i)
        if (song.events[i].recordOffset == p.at) pos = sourceOfEvent(song.events[i].event);
      error(pos, pos ? p.what : "song byte " + std::to_string(p.at) + ": " + p.what);
    }
    // The song check reads the patch graph and the decoded events, so it runs only when both are
    // sound and the patch was compiled from nodes.
    if (syntax_.rawPatch || !patch.problems.empty() || !bytes.problems.empty() || !decoded) return;
    auto managerName = [&](uint32_t word) {
      auto node = nodeAtWord().find(word);
      return node == nodeAtWord().end() ? "the voice manager at patch word " + std::to_string(word)
                                        : "voice manager '" + describe(syntax_.nodes[node->second]) + "'";
    };
    // p.event indexes song.events; a problem whose event has no source position names the event's
    // byte offset instead.
    for (const SongCheckProblem& p : findSongCheckProblems(readPatchGraph(file), song, managerName)) {
      std::optional<SourcePos> pos = sourceOfEvent(song.events[p.event].event);
      error(pos, pos ? p.what : "song byte " + std::to_string(song.events[p.event].recordOffset) + ": " + p.what);
    }
  }

  // The node written at each patch word of the compiler's layout.
  const std::map<uint32_t, size_t>& nodeAtWord() {
    if (nodeAtWord_.empty())
      for (size_t i = 0; i < wordOf_.size(); ++i) nodeAtWord_[wordOf_[i]] = i;
    return nodeAtWord_;
  }

  std::optional<SourcePos> sourceOfEvent(const SongEvent& e) const {
    // Events with the same tick, channel, kind and value share the position of the first one
    // recorded.
    auto found = eventPos_.find({e.tick, e.channel, e.kind, e.value});
    if (found == eventPos_.end()) return std::nullopt;
    return found->second;
  }

  // ---- warnings

  // Runs on the compiled file, as check does on a song file, and points
  // each warning back at the node or note of the source it is about.
  void warn(const SongFile& file) {
    // checkCompiled has passed what the compiler wrote; raw words and bytes
    // it left to the song check may still fail, and build reports that.
    if (syntax_.rawPatch && !validatePatch(file.patch, file.indices).empty()) return;
    if (syntax_.rawStream && !validateSong(file.song).empty()) return;
    DecodedSong song;
    std::string problem;
    if (!decodeSongEvents(file.song, song, problem)) return;
    const std::map<uint32_t, size_t>& nodeAt = nodeAtWord();
    // Only named nodes are passed as records to look for warnings about.
    std::vector<uint32_t> records;
    for (size_t i = 0; i < wordOf_.size(); ++i)
      // a nested node is heard exactly when the node it feeds is
      if (!syntax_.nodes[i].name.empty()) records.push_back(wordOf_[i]);
    for (const SongWarning& w : findSongWarnings(file, readPatchGraph(file), song, records)) {
      // Notes from MIDI already got a warning naming their MIDI channel
      // (warnAboutUnplayedMidiChannels), except with raw patch words, where that warning is
      // skipped, so this one stays.
      if (w.unplayedChannel && notesFromMidi_ && !syntax_.rawPatch) continue;
      std::optional<SourcePos> pos;
      std::string context;
      if (w.subject == SongWarning::Subject::node) {
        if (auto at = nodeAt.find(w.word); at != nodeAt.end()) {
          const NodeSyntax& n = syntax_.nodes[at->second];
          pos = n.pos;
          // An unnamed node is named by its type.
          context = "'" + (n.name.empty() ? n.typeName : n.name) + "': ";
        }
      } else if (w.subject == SongWarning::Subject::event) {
        const SongEvent& e = song.events[w.event].event;
        // An event with no source position, such as one imported from MIDI, is named by its tick
        // instead.
        if (auto at = eventPos_.find({e.tick, e.channel, e.kind, e.value}); at != eventPos_.end()) pos = at->second;
        else context = "tick " + std::to_string(e.tick) + ": ";
      }
      std::string where = pos ? fileName_ + ":" + std::to_string(pos->line) + ":" + std::to_string(pos->column) : fileName_;
      options_.warnings->push_back(where + ": warning: " + printableText(context + w.message));
    }
  }

  // ---- patch

  void rawPatch(SongFile& file) {
    const RawPatchSyntax& raw = *syntax_.rawPatch;
    // The error is reported, but the raw words are still stored below.
    if (!syntax_.nodes.empty() || !syntax_.channels.empty() || syntax_.output || !syntax_.samples.empty())
      error(raw.pos, "patch words given as numbers leave no room for nodes, channels, output or samples");
    // Taken as they stand, damaged or not: judging them is the song check's business.
    file.indices = {raw.monoStart, raw.stereoStart, raw.constEnd};
    file.patch = raw.words;
  }

  void patch(SongFile& file) {
    // Names are collected before any node compiles, so inputs can refer to nodes further down.
    nodes_.resize(syntax_.nodes.size());
    collectNames();
    for (size_t i = 0; i < syntax_.nodes.size(); ++i) compileNode(i);
    // Scopes are checked only after every node has its global flag, because an input may refer to
    // a later node.
    checkScopes();
    std::optional<Target> outputSignal, outputGain;
    if (syntax_.output) {
      outputSignal = globalTarget(syntax_.output->signal, "the song's output");
      if (syntax_.output->gain) outputGain = globalTarget(*syntax_.output->gain, "the output gain");
    }
    std::optional<Target> channelGains[channelCount];
    SourcePos channelGainPos[channelCount];
    std::vector<std::pair<int, size_t>> managers;  // channel, node
    for (const ChannelSyntax& c : syntax_.channels) {
      if (c.gain) {
        // The repeated gain is reported, but the later one still replaces the earlier one.
        if (channelGains[c.channel])
          error(c.pos, "the gain of channel " + std::to_string(c.channel) + " is already given" +
                           firstAt(channelGainPos[c.channel]));
        channelGainPos[c.channel] = c.pos;
        channelGains[c.channel] = globalTarget(*c.gain, "a channel gain");
      }
      for (const ChannelSyntax::Manager& m : c.managers) {
        // Managers are resolved from the song's shared scope and must name a VoiceManager outside
        // voice blocks.
        std::optional<Target> target = resolve(m.path, -1, m.pos);
        if (!target) continue;
        if (target->kind != Target::Kind::node || nodes_[target->index].type != type::VoiceManager ||
            !nodes_[target->index].global) {
          error(m.pos, "expected a VoiceManager node for channel " + std::to_string(c.channel) + ", found '" +
                           joinedPath(m.path) + "'");
          continue;
        }
        managers.emplace_back(c.channel, target->index);
      }
    }
    std::vector<SampleRecord> samples = compileSamples();
    // Constants of the constants statement take no units. Their order is kept so they can be
    // pooled first.
    for (const ValueSyntax& v : syntax_.constants) {
      refuseUnits(v, "a constant of the constants statement");
      std::optional<Target> t = target(v, -1);
      if (t) constantOrder_.push_back(*t);
    }
    // Nothing is laid out after any error, or when the patch would not fit its 16-bit words.
    if (!errors_.empty() || !fitsTheWordLimit(managers.size())) return;

    PatchBuilder builder;
    // The constants statement is asked for first, so its order becomes the start of the constant
    // pool.
    for (const Target& c : constantOrder_) refOf(builder, c);
    // Every node is added, with its params but no inputs, before any inputs are set. This lets an
    // input refer to any node, including one further down or itself.
    for (CompiledNode& node : nodes_)
      node.ref = builder.node(node.type, node.global ? Scope::global : Scope::perVoice, {}, node.params);
    // The root multiplies the output signal by its gain, or by the constant 1 when no gain is
    // given. Without an output statement no root is set here.
    if (outputSignal)
      builder.setRoot(type::Mul, {refOf(builder, *outputSignal),
                                  outputGain ? refOf(builder, *outputGain) : builder.constant(1.0f)});
    // A channel's output stage reads that channel's node and the given gain.
    for (int ch = 0; ch < channelCount; ++ch)
      if (channelGains[ch]) builder.setInputs(builder.channelOutput(ch), {builder.channelNode(ch), refOf(builder, *channelGains[ch])});
    for (auto [channel, node] : managers) builder.addVoiceManager(channel, nodes_[node].ref);
    // Inputs are resolved node by node in the written order, so constants enter the pool in the
    // same order on every build.
    for (CompiledNode& node : nodes_) {
      std::vector<PatchRef> inputs;
      for (const Target& t : node.inputs) inputs.push_back(refOf(builder, t));
      builder.setInputs(node.ref, inputs);
    }
    for (CompiledNode& node : nodes_)
      if (node.hasAttachment) builder.attachBytes(node.ref, node.attachment);
    for (SampleRecord& s : samples) builder.addSample(static_cast<uint16_t>(s.slot), s.rate, s.averageBytes, s.data);
    try {
      BuiltPatch built = builder.build();
      file.patch = std::move(built.words);
      file.indices = built.indices;
      // wordOf_ runs parallel to nodes_ and is filled only after a successful layout.
      for (const CompiledNode& node : nodes_) wordOf_.push_back(built.wordIndex(node.ref));
      if (options_.nodeNames) {
        for (size_t i = 0; i < nodes_.size(); ++i) {
          const NodeSyntax& n = syntax_.nodes[i];
          if (n.name.empty()) continue;
          (*options_.nodeNames)[wordOf_[i]] =
              n.voiceBlock < 0 ? n.name : syntax_.voiceBlocks[n.voiceBlock].name + "." + n.name;
        }
        (*options_.nodeNames)[built.wordIndex(builder.master())] = "master";
      }
    } catch (const std::exception& e) {
      error(SourcePos{}, std::string("the patch cannot be laid out: ") + e.what());
    }
  }

  // Node records and constants are addressed by 16-bit words. Counting
  // first also spares the builder's constant pool a hopeless amount of work.
  bool fitsTheWordLimit(size_t managerCount) {
    constexpr size_t wordLimit = 0xFFFF;
    // A fixed count of words that grows with the number of channels, plus one word per voice
    // manager.
    size_t words = 3 + 3 * channelCount + channelCount + managerCount + 1 + channelCount;
    // Constants are counted once per distinct bit pattern, as they are pooled, so 0.0 and -0.0
    // count as two. 1.0 is counted in advance because the root's default gain asks for it.
    std::set<uint64_t> mono{floatBits(1.0f)}, stereo;
    auto count = [&](const Target& t) {
      if (t.kind == Target::Kind::mono) mono.insert(floatBits(t.left));
      if (t.kind == Target::Kind::stereo) stereo.insert(uint64_t{floatBits(t.left)} << 32 | floatBits(t.right));
    };
    for (const CompiledNode& node : nodes_) {
      // Each node costs its own word plus one per input and one per parameter word. For example, a
      // node with 2 inputs and 1 parameter word costs 4. Counting stops as soon as the limit is
      // passed.
      words += 1 + node.inputs.size() + node.params.size();
      for (const Target& t : node.inputs) count(t);
      if (words > wordLimit) break;
    }
    for (const Target& t : constantOrder_) count(t);
    // A mono constant costs 2 words and a stereo constant 4.
    words += 2 * mono.size() + 4 * stereo.size();
    if (words <= wordLimit) return true;
    error(SourcePos{}, "the nodes and constants need more than 65535 patch words; the patch cannot hold them");
    return false;
  }

  // Asking for a constant pools it, so the order of these calls decides the pool's order.
  PatchRef refOf(PatchBuilder& builder, const Target& t) {
    switch (t.kind) {
      case Target::Kind::node: return nodes_[t.index].ref;
      case Target::Kind::master: return builder.master();
      case Target::Kind::channelOutput: return builder.channelOutput(static_cast<int>(t.index));
      case Target::Kind::mono: return builder.constant(t.left);
      case Target::Kind::stereo: return builder.constant(t.left, t.right);
    }
    return {};
  }

  // ---- names

  void collectNames() {
    // Voice block names must be unique. Node names need only be unique within their scope (the
    // song's shared scope or one block), so the same name may appear in several blocks.
    blockNames_.resize(syntax_.voiceBlocks.size());
    for (size_t b = 0; b < syntax_.voiceBlocks.size(); ++b) {
      const VoiceBlockSyntax& block = syntax_.voiceBlocks[b];
      if (auto [first, added] = blockIndex_.emplace(block.name, b); !added)
        error(block.pos, "a voice block named '" + block.name + "' is already defined" +
                             firstAt(syntax_.voiceBlocks[first->second].pos));
    }
    for (size_t i = 0; i < syntax_.nodes.size(); ++i) {
      const NodeSyntax& n = syntax_.nodes[i];
      if (n.name.empty()) continue;
      // master and channelN are reserved for the output stage. Nodes that use them are reported
      // and not entered.
      if (n.name == "master" || channelOutputName(n.name)) {
        error(n.pos, "'" + n.name + "' names a part of the song's output stage; choose another name");
        continue;
      }
      auto& names = n.voiceBlock < 0 ? globalNames_ : blockNames_[n.voiceBlock];
      if (auto [first, added] = names.emplace(n.name, i); !added)
        error(n.pos, "a node named '" + n.name + "' is already defined here" + firstAt(syntax_.nodes[first->second].pos));
    }
  }

  // A single name is looked up in this order: the current block, the shared scope, master,
  // channelN, then a voice block, which stands for its node named 'out'. A local name therefore
  // hides a shared one. Two parts name block.node. Pass -1 as fromBlock to look in the shared
  // scope only.
  std::optional<Target> resolve(const std::vector<std::string>& path, int fromBlock, SourcePos pos) {
    Target t;
    t.kind = Target::Kind::node;
    if (path.size() == 1) {
      const std::string& name = path[0];
      if (fromBlock >= 0) {
        auto local = blockNames_[fromBlock].find(name);
        // The comma expression sets the index, then returns t.
        if (local != blockNames_[fromBlock].end()) return t.index = local->second, t;
      }
      if (auto global = globalNames_.find(name); global != globalNames_.end()) return t.index = global->second, t;
      if (name == "master") return t.kind = Target::Kind::master, t;
      if (std::optional<int> ch = channelOutputName(name)) {
        t.kind = Target::Kind::channelOutput;
        t.index = static_cast<size_t>(*ch);
        return t;
      }
      if (auto block = blockIndex_.find(name); block != blockIndex_.end()) {
        auto root = blockNames_[block->second].find("out");
        if (root != blockNames_[block->second].end()) return t.index = root->second, t;
        error(pos, "voice block '" + name + "' has no node named 'out' to stand for it; name its root 'out'");
        return std::nullopt;
      }
      error(pos, "unknown node '" + name + "'");
      return std::nullopt;
    }
    if (path.size() == 2) {
      auto block = blockIndex_.find(path[0]);
      if (block == blockIndex_.end()) {
        error(pos, "unknown voice block '" + path[0] + "'");
        return std::nullopt;
      }
      auto node = blockNames_[block->second].find(path[1]);
      if (node == blockNames_[block->second].end()) {
        error(pos, "voice block '" + path[0] + "' has no node named '" + path[1] + "'");
        return std::nullopt;
      }
      return t.index = node->second, t;
    }
    error(pos, "expected a node name or voice.node, found '" + joinedPath(path) + "'");
    return std::nullopt;
  }

  // An inline nested node already carries its node index. Only a written name needs resolving.
  std::optional<Target> target(const ValueSyntax& v, int fromBlock) {
    Target t;
    switch (v.kind) {
      case ValueSyntax::Kind::mono:
        t.kind = Target::Kind::mono;
        t.left = t.right = v.left;
        return t;
      case ValueSyntax::Kind::stereo:
        t.kind = Target::Kind::stereo;
        t.left = v.left;
        t.right = v.right;
        return t;
      case ValueSyntax::Kind::node:
        t.kind = Target::Kind::node;
        t.index = v.node;
        return t;
      case ValueSyntax::Kind::reference: return resolve(v.path, fromBlock, v.pos);
    }
    return std::nullopt;
  }

  // Only a node inside a voice block is per voice; constants, master and channel outputs count as
  // shared.
  bool isPerVoice(const Target& t) const { return t.kind == Target::Kind::node && !nodes_[t.index].global; }

  // Used for the output, output gain and channel gains, which are shared by the whole song. It
  // relies on the global flags set in compileNode.
  std::optional<Target> globalTarget(const ValueSyntax& v, const std::string& what) {
    refuseUnits(v, what);
    std::optional<Target> t = target(v, -1);
    if (t && isPerVoice(*t)) {
      error(v.pos, what + " is shared by the whole song and cannot read a node of a voice block");
      return std::nullopt;
    }
    return t;
  }

  // ---- nodes

  void compileNode(size_t i) {
    const NodeSyntax& n = syntax_.nodes[i];
    CompiledNode& node = nodes_[i];
    node.global = n.voiceBlock < 0;
    // An unknown type is reported with a suggestion when a likely match exists. The node then
    // keeps no description, and its items and inputs are skipped.
    node.description = findNodeType(n.typeName);
    if (!node.description) {
      std::string message = "unknown node type '" + n.typeName + "'";
      if (const NodeTypeDescription* likely = likelyNodeType(n.typeName))
        message += "; did you mean " + std::string(likely->name) + "?";
      error(n.typePos, message);
      return;
    }
    node.type = node.description->type;
    // Items go first because input defaults and units may depend on the parameter fields they set.
    compileItems(n, node);
    compileInputs(n, node);
  }

  void compileItems(const NodeSyntax& n, CompiledNode& node) {
    const NodeTypeDescription& d = *node.description;
    // Fields start from the type's defaults, and each item overwrites one field in this packed
    // value.
    uint32_t fields = d.defaultParams();
    std::map<const ParamField*, SourcePos> given;
    std::optional<std::vector<uint16_t>> raw;
    std::optional<std::vector<uint8_t>> program;
    bool typeGiven = false;
    // where params, an attached text, the program and the type variant were first given
    SourcePos rawPos, attachmentPos, programPos, typePos;
    auto setField = [&](const ItemSyntax& item, const ParamField& field, uint32_t value) {
      // A field given twice is reported, but the later value still replaces the earlier one.
      if (auto [first, added] = given.emplace(&field, item.pos); !added)
        error(item.pos, std::string("the field '") + field.keyword + "' is already given" + firstAt(first->second));
      fields = withField(field, fields, value);
    };
    for (const ItemSyntax& item : n.items) {
      const std::string& word = item.word;
      if (word == "params") {
        if (raw) error(item.pos, "params is already given" + firstAt(rawPos));
        rawPos = item.pos;
        std::vector<uint16_t> words;
        for (const Token& t : item.values) {
          // A bad word is reported and stored as 0, so the words keep their count.
          std::optional<uint32_t> w = parseWholeNumber(t.text, 0xFFFF);
          if (!w) error(t.pos, "expected a parameter word 0 ... 0xFFFF, found '" + t.text + "'");
          words.push_back(static_cast<uint16_t>(w.value_or(0)));
        }
        raw = words;
      } else if (word == "text" || word == "bytes") {
        if (node.hasAttachment) error(item.pos, "this node already has its attached text" + firstAt(attachmentPos));
        attachmentPos = item.pos;
        node.hasAttachment = true;
        // The first value's text is used; text adds a terminating zero byte and bytes does not.
        // For example, text "hi" attaches 3 bytes, and a 65535-character text goes past the limit
        // once its zero byte is added.
        node.attachment.assign(item.values[0].text.begin(), item.values[0].text.end());
        if (word == "text") node.attachment.push_back(0);
        if (node.attachment.size() > maxAttachedBytes) error(item.pos, "an attached text holds at most 65535 bytes");
      } else if (word == "formula" || word == "asm") {
        if (node.type != type::Formula) {
          error(item.pos, std::string("only a Formula node has a program; ") + d.name + " has none");
          continue;
        }
        std::vector<uint8_t> bytes;
        FormulaError problem;
        // A failed program is reported, but its bytes are still stored. A second program replaces
        // the first after being reported.
        bool ok = word == "formula" ? compileFormula(item.body, bytes, problem) : assembleFormula(item.body, bytes, problem);
        if (!ok) error(problem.pos, problem.message);
        if (program) error(item.pos, "this Formula already has its program" + firstAt(programPos));
        programPos = item.pos;
        program = bytes;
      } else if (word == "type") {
        // The number must be at most 127 and must name a type with the same name as this node's,
        // i.e. another number for the same node type.
        std::optional<uint32_t> number =
            item.values.empty() ? std::nullopt : parseWholeNumber(item.values[0].text, 127);
        const NodeTypeDescription* alias = number ? describeNodeType(*number) : nullptr;
        if (!alias || std::string_view(alias->name) != d.name)
          error(item.pos, std::string("expected a type number of ") + d.name + " after type");
        else
          node.type = *number, typeGiven = true, typePos = item.pos;
      } else if (word == "dls") {
        const ParamField* wave = d.field("wave");
        std::optional<int> key = keyValue(item.values[1]);
        if (!wave) {
          error(item.pos, std::string(d.name) + " plays no DLS wave");
          continue;
        }
        std::string problem = "no DLS bank to find the wave in (give --dls FILE.dls, set DUVIDIZE_DLS or install one)";
        const DlsNames* names = options_.dlsNames ? options_.dlsNames(problem) : nullptr;
        // The wave is looked up by name and key in the DLS bank. The callback and the lookup may
        // replace problem with their own message.
        std::optional<int> index = names && key ? names->wave(item.values[0].text, *key, problem) : std::nullopt;
        // When the key is invalid, keyValue has already reported it, so the bank is only blamed
        // when it is missing.
        if (!names || (key && !index)) error(item.pos, problem);
        else if (index && static_cast<uint32_t>(*index) > wave->maxNumber)
          error(item.pos, "that wave's index " + std::to_string(*index) + " is past " + std::to_string(wave->maxNumber));
        else if (index)
          setField(item, *wave, static_cast<uint32_t>(*index));
      } else if (word == "keys") {
        const ParamField* low = d.field("lowKey");
        const ParamField* high = d.field("highKey");
        if (!low || !high) {
          error(item.pos, std::string(d.name) + " has no key range");
          continue;
        }
        std::optional<int> lowKey = keyValue(item.values[0]), highKey = keyValue(item.values[1]);
        if (lowKey && highKey) {
          // Keys given in the wrong order are reported, but both are still set.
          if (*lowKey > *highKey) error(item.pos, "expected the lowest key first, then the highest");
          setField(item, *low, static_cast<uint32_t>(*lowKey));
          setField(item, *high, static_cast<uint32_t>(*highKey));
        }
      } else if (const FieldValueName* variant = findName(d.variants, word)) {
        if (typeGiven) error(item.pos, "the type variant is already given" + firstAt(typePos));
        node.type = variant->value;
        typeGiven = true;
        typePos = item.pos;
        if (!item.values.empty()) error(item.values[0].pos, "'" + word + "' takes no number");
      } else if (const ParamField* field = fieldWithWord(d, word)) {
        // A word that names one of a field's values sets that field, e.g. a mode written by its
        // name.
        setField(item, *field, findName(field->words, word)->value);
        if (!item.values.empty()) error(item.values[0].pos, "'" + word + "' takes no number");
      } else if (const ParamField* keyword = d.field(word)) {
        if (item.values.empty()) {
          std::string allowed = allowedNumbers(*keyword);
          error(item.pos, "expected a number after '" + word + "'" + (allowed.empty() ? "" : " (" + allowed + ")"));
          continue;
        }
        const Token& value = item.values[0];
        // A field with named numbers accepts only those names. A field whose maxNumber is 0
        // accepts only its words. Any other field takes a whole number 0 ... maxNumber.
        if (!keyword->numbers.empty()) {
          const FieldValueName* mapped = findName(keyword->numbers, value.text);
          if (!mapped) error(value.pos, "expected " + allowedNumbers(*keyword) + " after '" + word + "'");
          else setField(item, *keyword, mapped->value);
        } else if (keyword->maxNumber == 0) {
          error(item.pos, "'" + word + "' takes no number; write one of its names" + fieldSummary(d));
        } else {
          std::optional<uint32_t> number = parseWholeNumber(value.text, keyword->maxNumber);
          if (!number)
            error(value.pos, "expected a whole number 0 ... " + std::to_string(keyword->maxNumber) + " after '" + word + "'");
          else
            setField(item, *keyword, *number);
        }
      } else {
        error(item.pos, "'" + word + "' is not a field of " + d.name + fieldSummary(d));
      }
    }
    if (d.takesText && !node.hasAttachment)
      error(n.typePos, std::string(d.name) + " speaks its attached text: expected text \"...\" after the inputs");
    if (node.hasAttachment && !node.global)
      error(n.typePos, "attached texts belong to nodes shared by the whole song, not to nodes of a voice block");
    if (raw) {
      // Raw params already give every word, so named fields or a program beside them are reported,
      // and the raw words win.
      if (!given.empty() || program) error(n.typePos, "params gives every parameter word; leave out the fields");
      node.params = *raw;
    } else if (node.type == type::Formula) {
      if (!program) error(n.typePos, "expected the Formula's program in braces: Formula(...) { out = in0 * 0.5 }");
      else node.params = programWords(*program);
    } else if (d.paramWords >= 1) {
      node.params.push_back(static_cast<uint16_t>(fields));
      if (d.paramWords >= 2) node.params.push_back(static_cast<uint16_t>(fields >> 16));
    }
  }

  static const FieldValueName* findName(const std::vector<FieldValueName>& names, const std::string& word) {
    for (const FieldValueName& n : names)
      if (word == n.name) return &n;
    return nullptr;
  }
  static const ParamField* fieldWithWord(const NodeTypeDescription& d, const std::string& word) {
    for (const ParamField& f : d.fields)
      if (findName(f.words, word)) return &f;
    return nullptr;
  }
  static std::string allowedNumbers(const ParamField& field) {
    std::string text;
    for (size_t k = 0; k < field.numbers.size(); ++k) text += (k ? ", " : "") + std::string(field.numbers[k].name);
    return text;
  }
  static std::string fieldSummary(const NodeTypeDescription& d) {
    std::string text;
    for (const FieldValueName& v : d.variants) text += std::string(text.empty() ? "" : ", ") + v.name;
    for (const ParamField& f : d.fields) {
      for (const FieldValueName& w : f.words) text += std::string(text.empty() ? "" : ", ") + w.name;
      if (!f.numbers.empty() || f.maxNumber > 0) text += std::string(text.empty() ? "" : ", ") + f.keyword + " N";
    }
    if (d.field("lowKey")) text += ", keys LOW..HIGH";
    if (text.empty()) return "; it has no parameter fields";
    return "; expected " + text;
  }

  // An identifier is read as a note name; anything else must be a whole number 0 ... 127. Either
  // failure is reported here, and the caller sees no value.
  std::optional<int> keyValue(const Token& t) {
    std::optional<int> key;
    if (t.kind == TokenKind::identifier) key = parseNoteName(t.text);
    else if (std::optional<uint32_t> n = parseWholeNumber(t.text, 127)) key = static_cast<int>(*n);
    if (!key) error(t.pos, "expected a key 0 ... 127 or a note name like c4, found '" + t.text + "'");
    return key;
  }

  // Positional arguments fill inputs from 0 and must all come before named ones. A named input may
  // be the input's own name or inN. Inputs not given take the type's default for the current
  // parameters.
  void compileInputs(const NodeSyntax& n, CompiledNode& node) {
    const NodeTypeDescription& d = *node.description;
    std::map<size_t, const NodeSyntax::Argument*> given;
    size_t nextPositional = 0;
    bool sawNamed = false;
    for (const NodeSyntax::Argument& a : n.arguments) {
      size_t k;
      if (a.input.empty()) {
        if (sawNamed) {
          error(a.pos, "expected a named input after a named one (write 'name: value')");
          continue;
        }
        k = nextPositional++;
        if (!d.variadic && k >= d.inputs.size()) {
          error(a.pos, std::string(d.name) + " takes " + std::to_string(d.inputs.size()) + " inputs; name any further one as inN");
          continue;
        }
      } else {
        sawNamed = true;
        std::optional<size_t> index = inputIndex(d, a.input);
        if (!index) {
          error(a.pos, "'" + a.input + "' is not an input of " + d.name + inputSummary(d));
          continue;
        }
        k = *index;
      }
      // The first argument for an input is kept; a repeat is only reported.
      if (auto [first, added] = given.emplace(k, &a); !added)
        error(a.pos, "input '" + std::string(d.inputName(k)) + "' is already given" + firstAt(first->second->pos));
    }
    size_t count = d.variadic ? 0 : d.inputs.size();
    // A variadic type has as many inputs as the highest one given plus one. For example, in0 and
    // in3 give 4 inputs, and in1 and in2 are filled in. A fixed type may also be stretched by an
    // inN past its own inputs.
    if (!given.empty()) count = std::max(count, given.rbegin()->first + 1);
    if (count > maxInputs) {
      error(n.typePos, "a node has at most 16 inputs");
      return;
    }
    // This rebuilds the packed fields from the parameter words so that defaults can depend on
    // them, e.g. on a mode field.
    uint32_t paramValue = node.params.empty() ? 0 : node.params[0];
    if (node.params.size() >= 2) paramValue |= static_cast<uint32_t>(node.params[1]) << 16;
    for (size_t k = 0; k < count; ++k) {
      auto it = given.find(k);
      if (it != given.end()) {
        // Names are resolved in the node's own voice block first.
        std::optional<Target> t = target(it->second->value, n.voiceBlock);
        if (t) applyUnits(it->second->value, d, k, node, *t);
        // A name that cannot be resolved leaves the constant 0, so later inputs keep their
        // positions.
        node.inputs.push_back(t.value_or(Target{}));
        // Kept so checkScopes can point at the argument itself rather than at the node's type.
        inputPositions_[{&node, k}] = it->second->pos;
        continue;
      }
      std::optional<float> fallback = d.inputDefault(k, paramValue);
      // A missing input of a fixed type with no default is reported. A gap in a variadic type
      // becomes 0.
      if (!fallback && !d.variadic) {
        error(n.typePos, std::string(d.name) + " needs its input '" + d.inputName(k) + "' (" + d.inputs[k].meaning + ")");
        fallback = 0.0f;
      }
      Target t;
      t.left = t.right = fallback.value_or(0.0f);
      node.inputs.push_back(t);
    }
  }

  // Constants written with a unit become the input's stored value, by the
  // input's own mapping and the node's fields.
  void applyUnits(const ValueSyntax& v, const NodeTypeDescription& d, size_t k, const CompiledNode& node, Target& t) {
    auto convert = [&](const std::optional<ValueSyntax::WithUnit>& written, float& stored) {
      if (!written) return;
      const std::string input = std::string(d.inputName(k)) + " of " + d.name;
      const InputUnits* units = k < d.inputs.size() ? d.inputs[k].units : nullptr;
      const UnitWord& unit = *findUnit(written->unit);
      if (!units) return error(written->pos, input + " has no unit");
      if (!takesUnit(*units, unit))
        return error(written->pos, input + " takes " + unitsTaken(units->quantity) + ", not " + unit.word);
      // beats follow the tempo statement, which raw stream bytes and MIDI notes do not use.
      if (unit.beats && (syntax_.rawStream || syntax_.midiPath || !options_.midiPath.empty()))
        return error(written->pos, "beats follow the song's tempo statement, which this song does not use; write ms or s");
      UnitContext context;
      // The unit conversion sees the node's fields packed just as compileItems packed them.
      for (size_t w = 0; w < node.params.size() && w < 2; ++w) context.params |= uint32_t{node.params[w]} << (16 * w);
      context.tempo = static_cast<float>(syntax_.tempo ? syntax_.tempo->value : defaultTempo);
      std::optional<float> value = storedValue(*units, Measure{written->number, &unit}, context);
      if (!value) {
        char number[32];
        std::snprintf(number, sizeof number, "%g", written->number);
        return error(written->pos, input + " cannot be " + number + " " + unit.word + "; it takes " + units->reachText(context));
      }
      stored = *value;
    };
    convert(v.leftUnit, t.left);
    // A mono value converts once and copies the result to the right side; a stereo value converts
    // each side with its own unit.
    if (v.kind == ValueSyntax::Kind::mono) t.right = t.left;
    else convert(v.rightUnit, t.right);
  }
  void refuseUnits(const ValueSyntax& v, const std::string& what) {
    for (const auto* written : {&v.leftUnit, &v.rightUnit})
      if (*written) error((*written)->pos, what + " takes a plain number, not " + (*written)->unit);
  }

  // The type's own input names are tried first, then in0 ... in(maxInputs-1), so inN works for
  // every type.
  static std::optional<size_t> inputIndex(const NodeTypeDescription& d, const std::string& name) {
    for (size_t k = 0; k < d.inputs.size(); ++k)
      if (name == d.inputs[k].name) return k;
    for (size_t k = 0; k < maxInputs; ++k)
      if (name == "in" + std::to_string(k)) return k;
    return std::nullopt;
  }
  static std::string inputSummary(const NodeTypeDescription& d) {
    if (d.inputs.empty()) return d.variadic ? "; its inputs are given in order" : "; it has no inputs";
    std::string text;
    for (const InputDescription& in : d.inputs) text += (text.empty() ? "" : ", ") + std::string(in.name);
    return "; expected " + text;
  }

  // A shared node must not read a node that exists once per voice, except
  // that a voice manager's first input names the root of its voices.
  void checkScopes() {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      CompiledNode& node = nodes_[i];
      const NodeSyntax& n = syntax_.nodes[i];
      if (!node.description) continue;
      bool manager = node.type == type::VoiceManager;
      // A VoiceManager must be shared, and its input 0 must be a per-voice node. No other shared
      // node may read a per-voice input. Nodes in voice blocks may read shared nodes freely.
      if (manager && !node.global)
        error(n.typePos, "a VoiceManager is shared by its channel; declare it outside voice blocks");
      for (size_t k = 0; k < node.inputs.size(); ++k) {
        auto where = inputPositions_.find({&node, k});
        SourcePos pos = where != inputPositions_.end() ? where->second : n.typePos;
        bool perVoice = isPerVoice(node.inputs[k]);
        if (manager && k == 0 && !perVoice)
          error(pos, "a VoiceManager's voice input is the root of its voice graph: a node of a voice block");
        else if (node.global && perVoice && !(manager && k == 0))
          error(pos, "'" + describe(n) + "' is shared by the whole song and cannot read input " + inputLabel(node, k) +
                         " from a node of a voice block");
      }
    }
  }
  static std::string describe(const NodeSyntax& n) { return n.name.empty() ? n.typeName : n.name; }
  static std::string inputLabel(const CompiledNode& node, size_t k) { return "'" + std::string(node.description->inputName(k)) + "'"; }

  // ---- samples

  struct SampleRecord {
    // The slot is narrowed to 16 bits when the record is handed to the builder.
    uint32_t slot;
    int32_t rate;
    int32_t averageBytes;
    std::vector<uint8_t> data;
  };

  std::vector<SampleRecord> compileSamples() {
    std::vector<SampleRecord> records;
    std::map<uint32_t, SourcePos> slots;
    for (const SampleSyntax& s : syntax_.samples) {
      // A slot filled twice is reported, but both records are still kept.
      if (auto [first, added] = slots.emplace(s.slot, s.pos); !added)
        error(s.pos, "sample slot " + std::to_string(s.slot) + " is already filled" + firstAt(first->second));
      SampleRecord r{s.slot, s.rate, 0, s.gsmData};
      if (!s.wavPath.empty()) {
        std::string path = joinPath(baseDir_, s.wavPath);
        std::vector<uint8_t> bytes;
        MonoSample wav;
        std::string problem;
        // The path is recorded before reading, so a file that fails to read is still listed.
        if (options_.filesRead) options_.filesRead->push_back(path);
        if (!readLimitedInputFile(path, bytes, problem, maxSampleFileBytes, "a sample file")) {
          error(s.pos, "sample file: " + problem);
          continue;
        }
        if (!readMonoWav(bytes, wav, problem)) {
          error(s.pos, "sample file '" + path + "': " + problem);
          continue;
        }
        r.rate = wav.rate;
        // A WAV file is encoded to GSM 6.10 at the WAV's own rate, replacing any rate and data
        // given in the source.
        r.data = encodeGsm610(wav.samples);
      }
      // Without a given average, the GSM rate for the sample rate is used.
      r.averageBytes = s.averageBytes.value_or(gsmAverageBytesPerSecond(r.rate));
      records.push_back(std::move(r));
    }
    return records;
  }

  // ---- song stream

  void songStream(SongFile& file) {
    if (syntax_.rawStream) {
      // The statements are reported as conflicts, but the raw bytes are still stored.
      bool mixed = syntax_.tempo || syntax_.tickLength || syntax_.length || syntax_.tail || syntax_.midiPath ||
                   !syntax_.events.empty() || !options_.midiPath.empty();
      if (mixed) error(syntax_.rawStream->pos, "song stream bytes given as numbers leave no room for tempo, tick, "
                                               "length, tail, notes, events or MIDI");
      file.song = syntax_.rawStream->value;
      return;
    }
    uint32_t tickLength = syntax_.tickLength ? syntax_.tickLength->value : defaultTickLength;
    // The default tick is nonzero, so this can only fail when a tick statement was given.
    if (tickLength == 0) error(syntax_.tickLength->pos, "expected a tick of at least 1 frame");
    double tempo = syntax_.tempo ? syntax_.tempo->value : defaultTempo;
    // Below one beat a minute, beats turn into ticks past any song's end (or,
    // for a denormal tempo, into infinity) and the error would blame a note.
    if (!(tempo >= 1 && tempo <= 100000)) error(syntax_.tempo->pos, "expected a tempo of 1 ... 100000 beats per minute");
    double tail = syntax_.tail ? syntax_.tail->value : defaultTailSeconds;
    if (!(tail >= 0 && tail <= 3600)) error(syntax_.tail->pos, "expected a tail of 0 ... 3600 seconds");
    // This also stops on any earlier patch error, so no MIDI is read and no notes are timed after
    // one.
    if (!errors_.empty()) return;

    // A MIDI file from the options replaces the source's MIDI statement and its no-sustain flag,
    // and when one is given the notes and events blocks are not used.
    std::string midiPath = options_.midiPath;
    bool noSustain = options_.midiNoSustain;
    if (midiPath.empty() && syntax_.midiPath) {
      noSustain = noSustain || syntax_.midiNoSustain;
      midiPath = joinPath(baseDir_, syntax_.midiPath->value);
      if (!syntax_.events.empty())
        error(syntax_.midiPath->pos, "notes come either from the MIDI file or from notes and events blocks, not both");
    }
    std::vector<SongEvent> events;
    int64_t songLength = 0;
    if (!midiPath.empty()) {
      notesFromMidi_ = true;
      if (options_.filesRead) options_.filesRead->push_back(midiPath);
      // MIDI import needs a tick length that isMidiTickLength accepts.
      if (!isMidiTickLength(tickLength)) {
        SourcePos pos = syntax_.tickLength ? syntax_.tickLength->pos : SourcePos{};
        error(pos, "tick " + std::to_string(tickLength) + ": " + midiTickLengthRule());
        return;
      }
      ImportedNotes imported;
      std::string problem;
      SustainPedal pedal = noSustain ? SustainPedal::keepRawEvents : SustainPedal::extendNotes;
      if (!importMidiFile(midiPath, tickLength, tail, imported, problem, pedal)) {
        // A file given on the command line has no place in the source: the line names the file alone.
        if (syntax_.midiPath && options_.midiPath.empty()) error(syntax_.midiPath->pos, "MIDI import: " + problem);
        else errors_.push_back(printableText("MIDI import: " + problem));
        return;
      }
      for (const std::string& line : imported.warnings) warn(midiPath, line);
      warnAboutUnplayedMidiChannels(midiPath, imported.events);
      // The MIDI file supplies the tempo, the events and the song length.
      tempo = imported.tempo;
      events = std::move(imported.events);
      songLength = imported.songLength;
    } else {
      // Frames per minute divided by frames per beat. For example, at 48000 frames per second,
      // tempo 120 and tick 128: 48000*60/(120*128) = 187.5 ticks per beat.
      double ticksPerBeat = framesPerSecond * 60 / (tempo * tickLength);
      uint32_t latest = 0;
      for (const TimedEventSyntax& e : syntax_.events) {
        // An exact tick is used as written; a beat is rounded to the nearest tick, so at 187.5
        // ticks per beat, beat 2 falls on tick 375.
        std::optional<uint32_t> on = tickOf(e, e.exactTick ? e.tick : std::llround(e.beat * ticksPerBeat));
        if (!on) continue;
        SongEvent event{*on, static_cast<uint8_t>(e.channel), SongEvent::noteOn, static_cast<uint8_t>(e.value),
                        static_cast<uint8_t>(e.velocity), static_cast<uint8_t>(e.slot)};
        switch (e.kind) {
          case TimedEventSyntax::Kind::noteOn: break;
          case TimedEventSyntax::Kind::noteOff: event.kind = SongEvent::noteOff; break;
          case TimedEventSyntax::Kind::controller: event.kind = SongEvent::controller; break;
          case TimedEventSyntax::Kind::note: {
            // A note gives a note-on here and a note-off with velocity 0 below. The off falls at
            // least one tick after the on, so a zero or very short duration still makes a separate
            // off.
            int64_t end = std::llround((e.beat + e.duration) * ticksPerBeat);
            std::optional<uint32_t> off = tickOf(e, std::max<int64_t>(end, int64_t{*on} + 1));
            if (!off) continue;
            addEvent(events, event, e.pos);
            event.kind = SongEvent::noteOff;
            event.velocity = 0;
            event.tick = *off;
            break;
          }
        }
        latest = std::max(latest, event.tick);
        addEvent(events, event, e.pos);
      }
      // The song lasts until its latest tick plus the tail. For example, tick 375 at 128 frames
      // per tick is 48000 frames, plus tail seconds times the frame rate.
      songLength = int64_t{latest} * tickLength + std::llround(tail * framesPerSecond);
    }
    // A length statement replaces the computed or imported length.
    if (syntax_.length) songLength = syntax_.length->value;
    if (songLength > static_cast<int64_t>(maxSongFrames) || renderedFrames(songLength, tickLength) > maxSongFrames) {
      error(syntax_.length ? syntax_.length->pos : SourcePos{},
            "the song runs " + std::to_string(songLength) + " frames, more than the two-hour limit of " +
                std::to_string(maxSongFrames) + " frames");
      return;
    }
    // Errors from tickOf or the MIDI import stop the stream here.
    if (!errors_.empty()) return;
    try {
      file.song = buildSongStream(static_cast<float>(tempo), static_cast<int32_t>(songLength), tickLength, events);
    } catch (const std::exception& e) {
      error(SourcePos{}, std::string("the song stream cannot be laid out: ") + e.what());
    }
  }

  void warn(const std::string& file, const std::string& message) {
    if (options_.warnings) options_.warnings->push_back(file + ": warning: " + printableText(message));
  }

  // A MIDI channel that no voice manager plays is silent; a file made for
  // General MIDI easily uses channels the song has no instrument for.
  void warnAboutUnplayedMidiChannels(const std::string& midiPath, const std::vector<SongEvent>& events) {
    if (syntax_.rawPatch) return;  // raw words: the managers are not known here
    bool played[channelCount] = {};
    // A channel counts as played if any of its channel statements lists a manager.
    for (const ChannelSyntax& c : syntax_.channels) played[c.channel] = played[c.channel] || !c.managers.empty();
    uint64_t notes[channelCount] = {};
    for (const SongEvent& e : events)
      if (e.kind == SongEvent::noteOn) ++notes[e.channel];
    for (int ch = 0; ch < channelCount; ++ch)
      if (notes[ch] && !played[ch])
        warn(midiPath, "MIDI channel " + std::to_string(ch + 1) + " has " + std::to_string(notes[ch]) + " note" +
                           (notes[ch] == 1 ? "" : "s") + " but no voice manager plays song channel " +
                           std::to_string(ch) + ": they are silent");
  }

  void addEvent(std::vector<SongEvent>& events, const SongEvent& event, SourcePos pos) {
    // try_emplace keeps the first position for events with the same key.
    eventPos_.try_emplace({event.tick, event.channel, event.kind, event.value}, pos);
    events.push_back(event);
  }

  std::optional<uint32_t> tickOf(const TimedEventSyntax& e, int64_t tick) {
    // Covers the rounding of beats, and note ends pushed past the last tick.
    if (tick < 0 || tick > lastTick) {
      error(e.pos, "this event falls on tick " + std::to_string(tick) + "; the last tick a song can hold is 16777215");
      return std::nullopt;
    }
    return static_cast<uint32_t>(tick);
  }

  // The compiler holds references to the caller's strings, options and error list, so it must not
  // outlive the call that made it.
  const std::string& fileName_;
  const std::string& baseDir_;
  const CompileOptions& options_;
  std::vector<std::string>& errors_;
  size_t hiddenErrors_ = 0;
  SongSyntax syntax_;
  std::vector<CompiledNode> nodes_;
  std::map<std::string, size_t> globalNames_;
  std::vector<std::map<std::string, size_t>> blockNames_;
  std::map<std::string, size_t> blockIndex_;
  // Keyed by node address; nodes_ is sized once before any node compiles, so the addresses stay
  // valid.
  std::map<std::pair<const CompiledNode*, size_t>, SourcePos> inputPositions_;
  std::vector<Target> constantOrder_;  // the pool's order where it is not the order of first use
  std::vector<uint32_t> wordOf_;       // the patch word of each node, once laid out
  std::map<uint32_t, size_t> nodeAtWord_;
  // Where each note-on, note-off and controller of a notes or events block
  // was written: (tick, channel, kind, value).
  std::map<std::tuple<uint32_t, int, int, int>, SourcePos> eventPos_;
  // The MIDI import names its own unplayed channels, by their MIDI numbers.
  bool notesFromMidi_ = false;
};

}  // namespace

std::string moreErrorsLine(size_t hiddenCount) {
  // For example, 1 gives "... and 1 more error" and 3 gives "... and 3 more errors".
  return "... and " + std::to_string(hiddenCount) + " more error" + (hiddenCount == 1 ? "" : "s");
}

bool compileSongSource(const std::string& sourceText, const std::string& fileNameForErrors, const std::string& baseDir,
                       const CompileOptions& options, SongFile& out, std::vector<std::string>& errors) {
  // Errors are gathered apart and then appended, so errors already in the caller's list are left
  // as they are. Success means run succeeded and nothing was appended.
  size_t before = errors.size();
  std::vector<std::string> found;
  bool ok = SongCompiler(fileNameForErrors, baseDir, options, found).run(sourceText, out);
  errors.insert(errors.end(), found.begin(), found.end());
  return ok && errors.size() == before;
}

bool compileSongFile(const std::string& sourcePath, const CompileOptions& options, SongFile& out,
                     std::vector<std::string>& errors) {
  std::vector<uint8_t> bytes;
  std::string error;
  // The source is recorded as read before reading, even if reading then fails.
  if (options.filesRead) options.filesRead->push_back(sourcePath);
  if (!readLimitedInputFile(sourcePath, bytes, error, maxSourceBytes, "a song source")) {
    errors.push_back(error);
    return false;
  }
  size_t slash = sourcePath.find_last_of('/');
  // "songs/a.song" gives "songs", "/a.song" gives "/", and a bare "a.song" gives ".".
  std::string baseDir = slash == std::string::npos ? "." : sourcePath.substr(0, slash == 0 ? 1 : slash);
  return compileSongSource(std::string(bytes.begin(), bytes.end()), sourcePath, baseDir, options, out, errors);
}

}  // namespace dvz
