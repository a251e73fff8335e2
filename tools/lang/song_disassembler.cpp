// Song file back to source. The patch is read the way this compiler lays it
// out: the fixed head, then the records packed in creation order with the
// parameter words their types read, constants in the order of first use.
// Every candidate source is compiled again and compared with the file; a
// part that does not come back byte for byte is written raw instead (the
// patch as words, the song stream as bytes), so the round trip always holds.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "engine/patch_format.h"
#include "nodes/samples.h"
#include "platform/gsm_codec.h"
#include "tools/catalogue/node_catalogue.h"
#include "tools/formats/song_events.h"
#include "tools/lang/formula.h"
#include "tools/lang/numbers.h"
#include "tools/lang/song_language.h"

namespace dvz {

namespace {

// Type numbers this reader checks headers against. A record of formulaType has no fixed parameter
// count; its length comes from its program.
constexpr uint32_t mulType = 0, channelOutputType = 1, sumType = 2, voiceManagerType = 3, formulaType = 54;

uint16_t header(uint32_t type, uint32_t inputs, bool global) { return makeHeader(type, inputs, global); }
// The channel output's second input: the channel's gain.
uint32_t channelGainWord(int channel) { return channelOutputWord(static_cast<uint32_t>(channel)) + 2; }

// Picks single quotes only when the bytes hold a double quote and no single quote, so `say "hi"`
// becomes 'say "hi"'. With both kinds present it uses double quotes and escapes each double quote
// inside. Bytes outside 0x20..0x7E that have no short escape become \xHH.
std::string quoted(const std::vector<uint8_t>& bytes) {
  bool hasDouble = std::find(bytes.begin(), bytes.end(), '"') != bytes.end();
  bool hasSingle = std::find(bytes.begin(), bytes.end(), '\'') != bytes.end();
  char quote = hasDouble && !hasSingle ? '\'' : '"';
  std::string text(1, quote);
  for (uint8_t b : bytes) {
    switch (b) {
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      case '\t': text += "\\t"; break;
      case '\0': text += "\\0"; break;
      case '\\': text += "\\\\"; break;
      default:
        if (b == static_cast<uint8_t>(quote)) {
          text += '\\';
          text += static_cast<char>(b);
        } else if (b >= 0x20 && b < 0x7F) {
          text += static_cast<char>(b);
        } else {
          // High nibble first, then low: byte 0xE9 gives \xe9.
          static const char* const hex = "0123456789abcdef";
          text += "\\x";
          text += hex[b >> 4];
          text += hex[b & 15];
        }
    }
  }
  return text + quote;
}

std::string quoted(const std::string& s) { return quoted(std::vector<uint8_t>(s.begin(), s.end())); }

// "Envelope" gives "envelope". An empty name is returned unchanged.
std::string lowerFirst(const char* name) {
  std::string s = name;
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// One node record from the patch. word is the position of its header word, inputs are the words
// its inputs point at, and params are the parameter words that follow. block stays -1 for global
// records and is set for per-voice ones by nameRecords. attachment indexes attachments_.
struct Record {
  uint32_t word;
  uint32_t type;
  bool global;
  std::vector<uint32_t> inputs;
  std::vector<uint16_t> params;
  const NodeTypeDescription* description;
  std::string name;
  int block = -1;  // voice block, for per-voice records
  int attachment = -1;  // index of its attached block
};

class PatchReader {
 public:
  // words_ holds a reference to file.patch, so the reader must not outlive the SongFile it reads.
  PatchReader(const SongFile& file, const DlsNames* dlsNames)
      : words_(file.patch), indices_(file.indices), dlsNames_(dlsNames) {}

  // The named form of the patch, or nothing for a layout this compiler does not make.
  std::optional<std::string> source() {
    // The reads must run in this order. readRecords starts at the word readHead found, and
    // readAttachmentsAndSamples looks up the records read before it. nameRecords must run before
    // any node line is written, because lines use the names and blocks it sets.
    if (!readHead() || !readRecords() || !readConstants() || !readAttachmentsAndSamples()) return std::nullopt;
    nameRecords();
    std::string text;
    if (!constantPoolStatement(text)) return std::nullopt;
    // -2 matches no record, so the first record always opens a run, whether it is global (-1) or
    // per-voice.
    int openBlock = -2;  // no run open yet
    for (const Record& r : records_) {
      if (r.block != openBlock) {
        // Only a voice block has a brace to close. A run of global records just ends.
        if (openBlock >= 0) text += "}\n";
        text += "\n";
        if (r.block >= 0) text += "voice voice" + std::to_string(r.block + 1) + " {\n";
        openBlock = r.block;
      }
      std::optional<std::string> line = nodeLine(r);
      if (!line) return std::nullopt;
      if (r.block >= 0) {
        // indent every line of the node, a formula's body included
        for (size_t at = line->find('\n'); at != std::string::npos; at = line->find('\n', at + 3))
          line->replace(at, 1, "\n  ");
        // The node's first line gets its indent here, and the loop above indents the rest.
        text += "  ";
      }
      text += *line + "\n";
    }
    if (openBlock >= 0) text += "}\n";
    if (!headStatements(text)) return std::nullopt;
    samplesText(text);
    return text;
  }

  // What the source calls each node it names, after source(): per-voice
  // records as another voice block refers to them ("voice1.envelope1").
  std::map<uint32_t, std::string> nodeNames() {
    // fromBlock -1 never equals a voice block, so every per-voice record comes back qualified, as
    // in "voice2.envelope1".
    std::map<uint32_t, std::string> names;
    std::vector<uint32_t> words{masterWord_};
    for (int ch = 0; ch < channelCount; ++ch) words.push_back(channelOutputWord(ch));
    for (const Record& r : records_) words.push_back(r.word);
    for (uint32_t word : words) names[word] = *reference(word, -1);
    return names;
  }

 private:
  // A word past the end reads as 0, so the header checks compare against 0 and never index out of
  // range.
  uint16_t at(size_t i) const { return i < words_.size() ? words_[i] : 0; }

  // Checks the index order, that the mono region is in 2-word floats and the stereo region in
  // 4-word pairs, and that word 0 is the global two-input mul. Its words 1 and 2 are the root
  // signal and gain that headStatements reads.
  bool readHead() {
    const uint32_t monoStart = indices_.monoStart;
    if (!(monoStart <= indices_.stereoStart && indices_.stereoStart <= indices_.constEnd &&
          indices_.constEnd <= words_.size() && (indices_.stereoStart - monoStart) % 2 == 0 &&
          (indices_.constEnd - indices_.stereoStart) % 4 == 0 && monoStart > firstChannelNodeWord))
      return false;
    if (at(0) != header(mulType, 2, true)) return false;
    uint32_t w = firstChannelNodeWord;
    for (int ch = 0; ch < channelCount; ++ch) {
      uint32_t channelNode = w;
      uint16_t h = at(w);
      // Only the bits under 0x80FF are compared, against a zero-input global sum header. The
      // inputs read next are the channel's voice managers.
      if ((h & 0x80FF) != header(sumType, 0, true)) return false;
      uint32_t n = headerInputCount(h);
      for (uint32_t k = 0; k < n; ++k) channelManagers_[ch].push_back(at(w + 1 + k));
      w += 1 + n;
      uint32_t output = channelOutputWord(ch);
      // The channel output sits at its fixed word. Its first input must be this channel's sum
      // node, and its second is the gain channelGainWord points at.
      if (at(output) != header(channelOutputType, 2, true) || at(output + 1) != channelNode) return false;
    }
    // The master sum follows the last channel sum. Its inputs must be the channel outputs in
    // channel order.
    masterWord_ = w;
    if (at(w) != header(sumType, channelCount, true)) return false;
    for (int ch = 0; ch < channelCount; ++ch)
      if (at(w + 1 + ch) != channelOutputWord(ch)) return false;
    // The records fill the words from here up to monoStart.
    firstRecordWord_ = w + 1 + channelCount;
    return firstRecordWord_ <= monoStart;
  }

  bool readRecords() {
    uint32_t pos = firstRecordWord_;
    while (pos < indices_.monoStart) {
      uint16_t h = at(pos);
      Record r;
      r.word = pos;
      r.type = headerType(h);
      r.global = headerIsGlobal(h);
      r.description = describeNodeType(r.type);
      uint32_t n = headerInputCount(h);
      // Rejects a header with bit 0x80 set, a type the catalogue does not describe, type 64, or
      // more than maxInputs inputs.
      if ((h & 0x80) || !r.description || r.type == 64 || n > maxInputs) return false;
      if (pos + 1 + n > indices_.monoStart) return false;
      for (uint32_t k = 0; k < n; ++k) r.inputs.push_back(at(pos + 1 + k));
      uint32_t paramStart = pos + 1 + n;
      uint32_t count = r.description->paramWords;
      if (r.type == formulaType) {
        // paramStart is at most monoStart here, since the check above held. The formula program is
        // searched for within the record region only.
        std::vector<uint16_t> rest(words_.begin() + paramStart, words_.begin() + indices_.monoStart);
        std::optional<size_t> length = formulaProgramLength(wordBytes(rest));
        if (!length) return false;
        // The program length is in bytes and is rounded up to words: 5 bytes take 3 words.
        count = static_cast<uint32_t>((*length + 1) / 2);
      }
      if (paramStart + count > indices_.monoStart) return false;
      r.params.assign(words_.begin() + paramStart, words_.begin() + paramStart + count);
      // recordAt_ maps a header word to its index in records_. Input words are resolved through
      // it.
      recordAt_[pos] = records_.size();
      records_.push_back(std::move(r));
      pos = paramStart + count;
    }
    // Every input of each channel sum must be a global voice manager record.
    for (int ch = 0; ch < channelCount; ++ch)
      for (uint32_t m : channelManagers_[ch]) {
        const Record* r = record(m);
        if (!r || r->type != voiceManagerType || !r->global) return false;
      }
    return true;
  }

  // A mono constant takes 2 words and is stored with right equal to left. A stereo one takes 4
  // words, left then right. Any float formatFloat cannot write rejects the whole patch.
  bool readConstants() {
    for (uint32_t w = indices_.monoStart; w < indices_.stereoStart; w += 2) constants_[w] = {false, floatAt(w), floatAt(w)};
    for (uint32_t w = indices_.stereoStart; w < indices_.constEnd; w += 4) constants_[w] = {true, floatAt(w), floatAt(w + 2)};
    for (const auto& [word, c] : constants_)
      if (!formatFloat(c.left) || !formatFloat(c.right)) return false;
    return true;
  }
  // The low word comes first: the bits are at(w) | at(w+1) << 16.
  float floatAt(uint32_t w) const { return floatFromBits(at(w) | static_cast<uint32_t>(at(w + 1)) << 16); }

  // After constEnd comes a count word, then for each attachment its node word, its byte length and
  // its bytes packed two per word. Sample blocks follow, up to sampleBlockEnd, which must be the
  // patch's last word.
  bool readAttachmentsAndSamples() {
    size_t pos = indices_.constEnd;
    if (pos >= words_.size()) return false;
    uint32_t count = words_[pos++];
    size_t previous = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (pos + 2 > words_.size()) return false;
      uint32_t node = words_[pos], length = words_[pos + 1];
      pos += 2;
      Record* r = record(node);
      // The compiler attaches in node order, one block per node.
      if (!r || !r->global || r->attachment >= 0 || (i > 0 && recordAt_[node] <= previous)) return false;
      previous = recordAt_[node];
      if (pos + (length + 1) / 2 > words_.size()) return false;
      std::vector<uint8_t> bytes = wordBytes(std::span(words_).subspan(pos, (length + 1) / 2));
      // An odd length leaves a pad byte in the last word, and it must be zero. Length 5 uses 3
      // words and its sixth byte must be 0.
      if ((length & 1) && bytes.back() != 0) return false;
      bytes.resize(length);
      r->attachment = static_cast<int>(attachments_.size());
      attachments_.push_back(std::move(bytes));
      pos += (length + 1) / 2;
    }
    while (true) {
      if (pos >= words_.size()) return false;
      uint16_t slot = words_[pos];
      if (slot == sampleBlockEnd) return pos + 1 == words_.size();
      if (pos + 7 > words_.size()) return false;
      // Slot word, then two dwords of two words each, then the size dword, for 7 words before the
      // data.
      Sample s{slot, static_cast<int32_t>(patchDword(words_.data(), pos + 1)),
               static_cast<int32_t>(patchDword(words_.data(), pos + 3)), {}};
      uint32_t size = patchDword(words_.data(), pos + 5);
      pos += 7;
      // The size is in bytes, so it may be at most twice the words left.
      if (size > (words_.size() - pos) * 2) return false;
      s.data = wordBytes(std::span(words_).subspan(pos, (size + 1) / 2));
      if ((size & 1) && s.data.back() != 0) return false;
      s.data.resize(size);
      pos += (size + 1) / 2;
      samples_.push_back(std::move(s));
    }
  }

  // Null when the word is not the header word of any record.
  Record* record(uint32_t word) {
    auto it = recordAt_.find(word);
    return it == recordAt_.end() ? nullptr : &records_[it->second];
  }

  // Per-voice records are grouped into voice blocks: runs of consecutive
  // records that the same voice manager reaches first.
  void nameRecords() {
    // Walks each manager's first input depth-first through per-voice records and stops at global
    // ones. The first manager to reach a record keeps it, since emplace refuses a second owner.
    std::map<uint32_t, size_t> owner;  // record word -> manager record index
    for (size_t m = 0; m < records_.size(); ++m) {
      if (records_[m].type != voiceManagerType || records_[m].inputs.empty()) continue;
      std::vector<uint32_t> pending{records_[m].inputs[0]};
      while (!pending.empty()) {
        uint32_t word = pending.back();
        pending.pop_back();
        const Record* r = record(word);
        if (!r || r->global || !owner.emplace(word, m).second) continue;
        pending.insert(pending.end(), r->inputs.begin(), r->inputs.end());
      }
    }
    std::map<std::string, int> counters;
    int block = -1;
    std::optional<size_t> previousOwner;
    bool previousPerVoice = false;
    for (Record& r : records_) {
      if (!r.global) {
        auto it = owner.find(r.word);
        std::optional<size_t> recordOwner = it == owner.end() ? std::nullopt : std::optional<size_t>(it->second);
        // A new block starts after a global record or when the owner changes. Per-voice records
        // owned by A, A, then global, then A get blocks 0, 0, -1, 1. Per-voice records no manager
        // reaches share the empty owner.
        if (!previousPerVoice || recordOwner != previousOwner) ++block;
        previousOwner = recordOwner;
        r.block = block;
      }
      previousPerVoice = !r.global;
      std::string base = r.type == voiceManagerType ? "manager" : lowerFirst(r.description->name);
      // One counter per base name runs across all blocks in record order, so two Envelope records
      // become envelope1 and envelope2.
      r.name = base + std::to_string(++counters[base]);
    }
  }

  // The pool order the compiler would make: 1.0 first (the head's gain),
  // then first use by the root, the channel output stages and the records.
  bool constantPoolStatement(std::string& text) {
    std::vector<uint32_t> order;
    std::set<uint32_t> seen;
    auto use = [&](uint32_t word) {
      if (constants_.count(word) && seen.insert(word).second) order.push_back(word);
    };
    for (const auto& [word, c] : constants_)
      if (!c.stereo && floatBits(c.left) == floatBits(1.0f)) use(word);
    use(at(1));
    use(at(2));
    for (int ch = 0; ch < channelCount; ++ch) use(at(channelGainWord(ch)));
    // A left-out input is asked for at its place too, so leaving defaults
    // out of the source does not change this order.
    for (const Record& r : records_)
      for (uint32_t input : r.inputs) use(input);
    // Mono constants come before stereo ones, each kind in first-use order. A constant nothing
    // uses never enters this list, so its presence forces the explicit block below.
    std::vector<uint32_t> natural;
    for (uint32_t w : order)
      if (!constants_.at(w).stereo) natural.push_back(w);
    for (uint32_t w : order)
      if (constants_.at(w).stereo) natural.push_back(w);
    std::vector<uint32_t> file;
    // constants_ is keyed by word, so this is the order the file keeps.
    for (const auto& [word, c] : constants_) file.push_back(word);
    if (natural == file) return true;
    text += "\n# the constants in the order this patch keeps them\nconstants {";
    int column = 0;
    for (const auto& [word, c] : constants_) {
      // Eight constants per line.
      text += column++ % 8 == 0 ? "\n  " : " ";
      text += constantText(c);
    }
    text += "\n}\n";
    return true;
  }

  struct Constant {
    bool stereo;
    float left, right;
  };
  // A mono constant prints as its number, a stereo one as "[left, right]".
  static std::string constantText(const Constant& c) {
    if (!c.stereo) return *formatFloat(c.left);
    return "[" + *formatFloat(c.left) + ", " + *formatFloat(c.right) + "]";
  }

  // Constants are tried first, then master, then channel outputs ("channel0", ...). A record is
  // bare inside its own block or when global, and otherwise prefixed "voiceN." with N = block + 1.
  // Null for a word that is none of these.
  std::optional<std::string> reference(uint32_t word, int fromBlock) {
    if (auto c = constants_.find(word); c != constants_.end()) return constantText(c->second);
    if (word == masterWord_) return "master";
    for (int ch = 0; ch < channelCount; ++ch)
      if (word == channelOutputWord(ch)) return "channel" + std::to_string(ch);
    const Record* r = record(word);
    if (!r) return std::nullopt;
    if (r->global || r->block == fromBlock) return r->name;
    return "voice" + std::to_string(r->block + 1) + "." + r->name;
  }

  std::optional<std::string> nodeLine(const Record& r) {
    const NodeTypeDescription& d = *r.description;
    // A non-variadic type needs at least the inputs its description lists.
    if (!d.variadic && r.inputs.size() < d.inputs.size()) return std::nullopt;
    std::string args, unitNotes;
    // Types that are neither positional nor variadic name every input from the start.
    bool named = !(d.positional || d.variadic);
    const uint32_t paramValue = paramValueOf(r.params);
    for (size_t k = 0; k < r.inputs.size(); ++k) {
      std::optional<std::string> value = reference(r.inputs[k], r.block);
      if (!value) return std::nullopt;
      bool isDefault = false;
      std::optional<float> fallback = d.inputDefault(k, paramValue);
      if (k < d.inputs.size() && fallback) {
        auto c = constants_.find(r.inputs[k]);
        // An input is a default only when it is a mono constant whose bits equal the catalogue
        // default. A stereo constant is always written.
        isDefault = c != constants_.end() && !c->second.stereo && floatBits(c->second.left) == floatBits(*fallback);
      }
      // Inputs past the described list on a non-variadic type are never left out and always carry
      // their name.
      bool beyond = !d.variadic && k >= d.inputs.size();
      // With inputs a, b, c and b at its default, the line reads "T(a, c: ...)".
      if (isDefault && !beyond) {
        named = true;  // later inputs no longer sit at their positions
        continue;
      }
      if (k < d.inputs.size() && d.inputs[k].units) inUnits(r, k, *value, unitNotes);
      if (!args.empty()) args += ", ";
      if (named || beyond) args += std::string(d.inputName(k)) + ": ";
      args += *value;
    }
    std::string line = r.name + " = " + d.name + "(" + args + ")";
    std::optional<std::string> items = itemsText(r);
    if (!items) return std::nullopt;
    line += *items;
    if (r.attachment >= 0) {
      const std::vector<uint8_t>& bytes = attachments_[r.attachment];
      // Written as text only when the single zero byte is the last one, and it is dropped from the
      // quoted string. Anything else, the empty attachment included, is written as bytes.
      bool text = !bytes.empty() && bytes.back() == 0 && std::count(bytes.begin(), bytes.end(), 0) == 1;
      line += text ? " text " + quoted(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)) : " bytes " + quoted(bytes);
    }
    // Unit readings that could not replace a number are added as a trailing comment.
    if (!unitNotes.empty()) line += "  #" + unitNotes;
    return line;
  }

  // A constant input in its unit where that builds the same float; else the
  // number stays and its reading in the unit goes into a comment.
  void inUnits(const Record& r, size_t k, std::string& value, std::string& notes) const {
    auto c = constants_.find(r.inputs[k]);
    if (c == constants_.end()) return;
    const InputUnits& units = *r.description->inputs[k].units;
    UnitContext context;
    // The first two parameter words form the unit context, low word first.
    for (size_t w = 0; w < r.params.size() && w < 2; ++w) context.params |= uint32_t{r.params[w]} << (16 * w);
    std::string leftNote, rightNote;
    std::optional<std::string> left = unitText(units, c->second.left, context, leftNote);
    std::optional<std::string> right = unitText(units, c->second.right, context, rightNote);
    // The first note is separated by a space, each later one by ", ".
    const std::string name = std::string(notes.empty() ? " " : ", ") + r.description->inputName(k);
    if (!c->second.stereo) {
      // A mono value is replaced only when unitText gives a form for it. Otherwise its note, if
      // any, goes into the comment.
      if (left) value = *left;
      else if (!leftNote.empty()) notes += name + " " + leftNote;
    } else if (left && right) {
      // A stereo pair is replaced only when both sides have a unit form. Otherwise the comment
      // shows each side's unit text or its note.
      value = "[" + *left + ", " + *right + "]";
    } else if (!leftNote.empty() || !rightNote.empty()) {
      notes += name + " [" + left.value_or(leftNote) + ", " + right.value_or(rightNote) + "]";
    }
  }

  std::optional<std::string> itemsText(const Record& r) {
    const NodeTypeDescription& d = *r.description;
    std::string text;
    for (const FieldValueName& v : d.variants)
      if (v.value == r.type) text += std::string(" ") + v.name;
    // With no variants, "type N" is written when the catalogue's type for this name differs from
    // the record's.
    if (d.variants.empty() && findNodeType(d.name)->type != r.type) text += " type " + std::to_string(r.type);
    if (r.type == formulaType) return text + formulaText(r.params);
    // A parameter count other than the catalogue's can only be written raw.
    if (r.params.size() != d.paramWords) return text + rawParams(r.params);
    uint32_t value = paramValueOf(r.params);
    // rebuilt starts from the defaults and takes each field's stored value. If it still differs
    // from value at the end, some bits lie outside every field and the words are written raw.
    uint32_t rebuilt = d.defaultParams();
    std::string fields;
    const ParamField* low = d.field("lowKey");
    const ParamField* high = d.field("highKey");
    // A key range is written as "keys low..high" and the two fields are skipped in the loop.
    if (low && high)
      fields += " keys " + std::to_string(fieldValue(*low, value)) + ".." + std::to_string(fieldValue(*high, value));
    for (const ParamField& f : d.fields) {
      uint32_t stored = fieldValue(f, value);
      rebuilt = withField(f, rebuilt, stored);
      // A field at its default is left out unless it is marked alwaysShown.
      if (&f == low || &f == high || (stored == f.defaultValue && !f.alwaysShown)) continue;
      const FieldValueName* word = nullptr;
      for (const FieldValueName& w : f.words)
        if (w.value == stored) word = &w;
      const FieldValueName* number = nullptr;
      for (const FieldValueName& n : f.numbers)
        if (n.value == stored) number = &n;
      std::optional<std::pair<std::string, int>> named;
      // Only a DlsWave "wave" field is looked up in the DLS table, and only when one was given.
      if (dlsNames_ && r.type == type::DlsWave && std::string_view(f.keyword) == "wave")
        named = dlsNames_->nameOf(static_cast<int>(stored));
      // A field's own word wins, then a DLS name, then a named number, then a plain number up to
      // maxNumber. A value none of these can write makes the whole parameter set raw.
      if (word) fields += std::string(" ") + word->name;
      else if (named) fields += " dls " + quoted(named->first) + " " + noteName(named->second);
      else if (number) fields += std::string(" ") + f.keyword + " " + number->name;
      else if (f.numbers.empty() && stored <= f.maxNumber) fields += std::string(" ") + f.keyword + " " + std::to_string(stored);
      else return text + rawParams(r.params);
    }
    if (rebuilt != value) return text + rawParams(r.params);
    return text + fields;
  }

  // The parameter words as the catalogue's fields see them.
  static uint32_t paramValueOf(const std::vector<uint16_t>& params) {
    // params[0] is the low half and params[1] the high one. Words beyond two are ignored, and no
    // words give 0: {0x1234, 0x0001} gives 0x00011234.
    uint32_t value = params.empty() ? 0 : params[0];
    if (params.size() >= 2) value |= static_cast<uint32_t>(params[1]) << 16;
    return value;
  }

  // Each word is written as four hex digits after the keyword params.
  static std::string rawParams(const std::vector<uint16_t>& params) {
    std::string text = " params";
    for (uint16_t w : params) text += " " + formatHex(w, 4);
    return text;
  }

  static std::string formulaText(const std::vector<uint16_t>& params) {
    std::vector<uint8_t> bytes = wordBytes(params);
    std::optional<size_t> length = formulaProgramLength(bytes);
    if (length) {
      std::vector<uint8_t> program(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(*length));
      // The program's words must equal the parameters exactly, pad byte included. Otherwise
      // neither form could give the same words back.
      if (programWords(program) == params) {
        // The expression form is tried first and the asm form second. Each is kept only if
        // compiling it gives the same program bytes.
        if (std::optional<std::string> body = decompileFormula(program, "  "); body && rebuilds(*body, program, false))
          return " {\n" + *body + "}";
        if (std::optional<std::string> body = disassembleFormula(program, "  "); body && rebuilds(*body, program, true))
          return " asm {\n" + *body + "}";
      }
    }
    return rawParams(params);
  }

  static bool rebuilds(const std::string& body, const std::vector<uint8_t>& program, bool assembly) {
    std::vector<Token> tokens;
    SourcePos pos;
    std::string error;
    if (!tokenize(body, tokens, pos, error)) return false;
    // The formula compilers are given the tokens without the end token tokenize appends.
    tokens.pop_back();  // the end token
    std::vector<uint8_t> rebuilt;
    FormulaError problem;
    bool ok = assembly ? assembleFormula(tokens, rebuilt, problem) : compileFormula(tokens, rebuilt, problem);
    return ok && rebuilt == program;
  }

  bool headStatements(std::string& text) {
    std::string head;
    uint32_t signal = at(1), gain = at(2);
    // operator[] runs only after count found the word, so it adds no entry.
    bool gainIsOne = constants_.count(gain) && !constants_[gain].stereo && floatBits(constants_[gain].left) == floatBits(1.0f);
    // An output statement is needed only when the root does not take master or its gain is not
    // 1.0. The gain clause is added only in the second case.
    if (signal != masterWord_ || !gainIsOne) {
      std::optional<std::string> s = reference(signal, -1), g = reference(gain, -1);
      if (!s || !g) return false;
      head += "output " + *s + (gainIsOne ? "" : " gain " + *g) + "\n";
    }
    for (int ch = 0; ch < channelCount; ++ch) {
      uint32_t channelGain = at(channelGainWord(ch));
      bool one = constants_.count(channelGain) && !constants_[channelGain].stereo &&
                 floatBits(constants_[channelGain].left) == floatBits(1.0f);
      if (!one) {
        std::optional<std::string> g = reference(channelGain, -1);
        if (!g) return false;
        head += "channel " + std::to_string(ch) + " gain " + *g + "\n";
      }
      // Managers are listed in the order of the channel sum's inputs.
      if (!channelManagers_[ch].empty()) {
        head += "channel " + std::to_string(ch) + ":";
        for (size_t k = 0; k < channelManagers_[ch].size(); ++k)
          head += (k ? ", " : " ") + record(channelManagers_[ch][k])->name;
        head += "\n";
      }
    }
    if (!head.empty()) text += "\n" + head;
    return true;
  }

  void samplesText(std::string& text) {
    for (const Sample& s : samples_) {
      text += "\nsample " + std::to_string(s.slot) + " gsm " + std::to_string(s.rate);
      // avg is written only when it differs from the value gsmAverageBytesPerSecond gives for the
      // rate.
      if (s.averageBytes != gsmAverageBytesPerSecond(s.rate)) text += " avg " + std::to_string(s.averageBytes);
      text += " data (";
      static const char* const hex = "0123456789abcdef";
      for (size_t i = 0; i < s.data.size(); ++i) {
        // A new quoted string starts every gsmBlockBytes bytes. Empty data still writes one empty
        // string.
        if (i % gsmBlockBytes == 0) text += i ? "\"\n  \"" : "\n  \"";
        text += hex[s.data[i] >> 4];
        text += hex[s.data[i] & 15];
      }
      text += s.data.empty() ? "\n  \"\")\n" : "\"\n)\n";
    }
  }

  struct Sample {
    uint16_t slot;
    int32_t rate, averageBytes;
    std::vector<uint8_t> data;
  };

  const std::vector<uint16_t>& words_;
  PatchIndices indices_;
  const DlsNames* dlsNames_;  // null: DlsWave nodes give their wave by index
  // One list per channel of manager record words, in input order.
  std::vector<uint32_t> channelManagers_[channelCount];
  uint32_t masterWord_ = 0;
  uint32_t firstRecordWord_ = 0;
  std::vector<Record> records_;
  std::map<uint32_t, size_t> recordAt_;
  // Keyed by each constant's first word, so iteration follows the file.
  std::map<uint32_t, Constant> constants_;
  std::vector<std::vector<uint8_t>> attachments_;
  std::vector<Sample> samples_;
};

// Writes the three indices and every patch word, twelve to a line.
std::string rawPatchText(const SongFile& file) {
  std::string text = "\n# patch words as they stand: this layout is not one the compiler makes\npatch " +
                     std::to_string(file.indices.monoStart) + " " + std::to_string(file.indices.stereoStart) + " " +
                     std::to_string(file.indices.constEnd) + " {";
  for (size_t i = 0; i < file.patch.size(); ++i) text += (i % 12 == 0 ? "\n  " : " ") + formatHex(file.patch[i], 4);
  return text + "\n}\n";
}

// The song stream in two parts: its settings go at the top of the source,
// its events (or its raw bytes) at the end.
struct StreamText {
  std::string settings;
  std::string events;
};

// The settings are left empty, since tempo, tick and length lie within the raw bytes. Sixteen
// bytes go on each line.
StreamText rawStreamText(const SongFile& file) {
  std::string text = "\n# song stream bytes as they stand: its records are not laid out as the events would be\nstream {";
  for (size_t i = 0; i < file.song.size(); ++i) text += (i % 16 == 0 ? "\n  " : " ") + formatHex(file.song[i], 2);
  return {"", text + "\n}\n"};
}

// Fails when the stream does not decode or its tempo cannot be written. The events block is left
// out when there are no events.
std::optional<StreamText> streamText(const SongFile& file) {
  DecodedSong song;
  std::string error;
  if (!decodeSongEvents(file.song, song, error)) return std::nullopt;
  std::optional<std::string> tempo = formatFloat(song.header.tempo);
  if (!tempo) return std::nullopt;
  StreamText text;
  text.settings = "tempo " + *tempo + "\ntick " + std::to_string(song.header.tickLength) + "\nlength " +
                  std::to_string(song.header.songLength) + "\n";
  if (song.events.empty()) return text;
  text.events = "\nevents {\n";
  for (const DecodedEvent& e : song.events) text.events += "  " + formatSongEvent(e.event) + "\n";
  text.events += "}\n";
  return text;
}

// Compares the patch words and the three indices. The samples and attachments are inside the
// words.
bool samePatch(const SongFile& a, const SongFile& b) {
  return a.patch == b.patch && a.indices.monoStart == b.indices.monoStart &&
         a.indices.stereoStart == b.indices.stereoStart && a.indices.constEnd == b.indices.constEnd;
}

// The source if it builds, else nothing.
std::optional<SongFile> built(const DlsNames* dlsNames, const std::string& source) {
  SongFile out;
  std::vector<std::string> errors;
  CompileOptions options;
  // The callback ignores what it is asked for and always hands back the same table.
  if (dlsNames) options.dlsNames = [dlsNames](std::string&) { return dlsNames; };
  if (!compileSongSource(source, "disassembly", ".", options, out, errors)) return std::nullopt;
  return out;
}

// The source's two parts as disassembleSong writes them, each named or raw,
// and the names of the patch's nodes (none when the patch is written raw).
struct SourceParts {
  std::string patch;
  StreamText stream;
  std::map<uint32_t, std::string> nodeNames;
};

// The order is the comment line, title and author when set, stream settings, patch, then events.
std::string songSource(const SongFile& file, const std::string& patchText, const StreamText& streamParts) {
  std::string head = "# disassembled by duvidize-song\n";
  if (!file.title.empty()) head += "title " + quoted(file.title) + "\n";
  if (!file.author.empty()) head += "author " + quoted(file.author) + "\n";
  return head + streamParts.settings + patchText + streamParts.events;
}

// The fully named source is tried first. If it does not rebuild exactly, each named part is
// checked alone with the other part raw, and a part that fails is written raw.
SourceParts sourceParts(const SongFile& file, const DlsNames* dlsNames) {
  PatchReader reader(file, dlsNames);
  std::optional<std::string> patch = reader.source();
  std::optional<StreamText> stream = streamText(file);
  if (patch && stream) {
    std::optional<SongFile> again = built(dlsNames, songSource(file, *patch, *stream));
    if (again && samePatch(*again, file) && again->song == file.song) return {*patch, *stream, reader.nodeNames()};
  }
  // Find out which part does not come back and write that one raw.
  std::string rawPatch = rawPatchText(file);
  std::optional<SongFile> again;
  // The patch is checked with the stream raw, so a stream failure cannot hide a good patch. The
  // stream is checked likewise with the patch raw.
  bool patchHolds = patch && (again = built(dlsNames, songSource(file, *patch, rawStreamText(file)))) && samePatch(*again, file);
  bool streamHolds = stream && (again = built(dlsNames, songSource(file, rawPatch, *stream))) && again->song == file.song;
  return {patchHolds ? *patch : rawPatch, streamHolds ? *stream : rawStreamText(file),
          patchHolds ? reader.nodeNames() : std::map<uint32_t, std::string>{}};
}

}  // namespace

std::string disassembleSong(const SongFile& file, const DlsNames* dlsNames) {
  SourceParts parts = sourceParts(file, dlsNames);
  return songSource(file, parts.patch, parts.stream);
}

// Builds the parts without a DLS table. The map is empty when the patch ends up written raw.
std::map<uint32_t, std::string> nodeNames(const SongFile& file) { return sourceParts(file, nullptr).nodeNames; }

}  // namespace dvz
