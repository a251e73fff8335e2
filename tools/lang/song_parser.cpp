// Recursive descent over the token list; the first syntax error ends the
// parse, since everything after it would be guesswork.
#include <cctype>

#include "engine/patch_format.h"
#include "tools/catalogue/node_catalogue.h"
#include "tools/lang/numbers.h"
#include "tools/lang/song_syntax.h"

namespace dvz {

namespace {

constexpr double maxBeats = 1e6;
constexpr int repeatLimit = 10000;
constexpr size_t noteEventLimit = 1000000;
constexpr size_t noteStepLimit = 20000000;  // repeats of empty bodies count too
constexpr int nestingLimit = 64;  // nested node calls, so that no input can exhaust the stack

// Turns the token list into a SongSyntax in one left-to-right pass, appending nodes, channels,
// samples, constants and events to the song it is given; the first failure is recorded and every
// caller returns false straight after it, so nothing past the first error is parsed.
class SongParser {
 public:
  // Holds both arguments by reference, so the token list and the song must outlive the parser.
  // peek and take index tokens_.size() - 1, so the list must not be empty, and the loops stop only
  // at an end token or a closing symbol, so the list is expected to end with an end token.
  SongParser(const std::vector<Token>& tokens, SongSyntax& song) : tokens_(tokens), song_(song) {}

  // Parses the top level as voice block -1 and copies out the position and message only on
  // failure, leaving errorPos and error untouched on success.
  bool run(SourcePos& errorPos, std::string& error) {
    bool ok = statements(-1);
    if (!ok) {
      errorPos = errorPos_;
      error = error_;
    }
    return ok;
  }

 private:
  // ---- token access

  const Token& peek(size_t k = 0) const { return tokens_[std::min(pos_ + k, tokens_.size() - 1)]; }
  // Returns the current token and moves on, but never past the last token, so taking again at the
  // end keeps returning the end token.
  const Token& take() {
    const Token& t = peek();
    if (pos_ < tokens_.size() - 1) ++pos_;
    return t;
  }
  // Only the first message is kept, so an outer caller's later fail cannot overwrite the more
  // precise inner one; it always returns false so callers can write `return fail(...)`.
  bool fail(const Token& at, const std::string& message) {
    if (error_.empty()) {
      errorPos_ = at.pos;
      error_ = message;
    }
    return false;
  }
  bool expectSymbol(const char* symbol, const std::string& context) {
    if (peek().is(symbol)) {
      take();
      return true;
    }
    return fail(peek(), std::string("expected '") + symbol + "' " + context + ", found " + describeToken(peek()));
  }
  // A '}' also ends a statement, so the last statement in a block may close on the same line, as
  // in `voice v { a = X() }`.
  bool atStatementEnd() const {
    return peek().kind == TokenKind::newline || peek().is(";") || peek().is("}") || peek().kind == TokenKind::end;
  }
  void skipSeparators() {
    while (peek().kind == TokenKind::newline || peek().is(";")) take();
  }

  // A '-' counts as a sign only when a number token follows it; otherwise it is left in place and
  // the error reports it, so `- x` fails at the '-'.
  bool number(double& value, const std::string& what) {
    bool negative = false;
    if (peek().is("-") && peek(1).kind == TokenKind::number) {
      take();
      negative = true;
    }
    if (peek().kind != TokenKind::number) return fail(peek(), "expected " + what + ", found " + describeToken(peek()));
    // The tokenizer's number kind can still hold text parseNumber rejects, so the error quotes
    // that raw text.
    std::optional<double> parsed = parseNumber(peek().text);
    if (!parsed) return fail(peek(), "expected " + what + ", found '" + peek().text + "'");
    take();
    value = negative ? -*parsed : *parsed;
    return true;
  }
  // Takes no sign and only a number token; whatever parseWholeNumber refuses against limit fails
  // here, pointing at that token.
  bool wholeNumber(uint32_t& value, uint32_t limit, const std::string& what) {
    std::optional<uint32_t> parsed =
        peek().kind == TokenKind::number ? parseWholeNumber(peek().text, limit) : std::nullopt;
    if (!parsed) return fail(peek(), "expected " + what + ", found " + describeToken(peek()));
    take();
    value = *parsed;
    return true;
  }
  bool string(std::string& value, const std::string& what) {
    if (peek().kind != TokenKind::string) return fail(peek(), "expected " + what + ", found " + describeToken(peek()));
    value = take().text;
    return true;
  }
  // The system ends a file name at a NUL, so it would open another file.
  bool fileName(std::string& value, const std::string& what) {
    // The token is kept before string() consumes it, so both errors below point at the file name
    // rather than past it.
    const Token& t = peek();
    if (!string(value, what)) return false;
    if (value.find('\0') != std::string::npos) return fail(t, "a file name cannot hold a NUL byte (\\0)");
    // An empty name would open the source's own directory.
    if (value.empty()) return fail(t, "expected " + what + ", found an empty string");
    return true;
  }

  // ---- statements

  bool statements(int voiceBlock) {
    // At the top level (voiceBlock -1) the loop ends at the end token; inside a voice block it
    // ends at '}', and each case is an error in the other.
    while (true) {
      skipSeparators();
      const Token& t = peek();
      if (t.kind == TokenKind::end) {
        if (voiceBlock >= 0) return fail(t, "expected '}' to close voice block '" + song_.voiceBlocks[voiceBlock].name + "'");
        return true;
      }
      if (t.is("}")) {
        if (voiceBlock < 0) return fail(t, "found '}' without an open block");
        take();
        return true;
      }
      if (!statement(voiceBlock)) return false;
      // Each statement must be followed by a separator, '}' or the end, so `tempo 120 tail 2` on
      // one line fails at tail.
      if (!atStatementEnd())
        return fail(peek(), "expected the end of the statement, found " + describeToken(peek()));
    }
  }

  // A `name =` start is a node statement at any level; inside a voice block it is the only
  // statement allowed.
  bool statement(int voiceBlock) {
    const Token& t = peek();
    if (t.kind != TokenKind::identifier) return fail(t, "expected a statement, found " + describeToken(t));
    if (peek(1).is("=")) return nodeStatement(voiceBlock);
    if (voiceBlock >= 0) return fail(t, "expected a node 'name = Type(...)' inside a voice block, found " + describeToken(t));
    const std::string& word = t.text;
    if (word == "title" || word == "author" || word == "midi") {
      // target refers to whichever of the three fields the keyword names, so one path serves all
      // three.
      auto& target = word == "title" ? song_.title : word == "author" ? song_.author : song_.midiPath;
      take();
      std::string value;
      if (!(word == "midi" ? fileName(value, "a file name after midi") : string(value, "a string after " + word)))
        return false;
      target = Located<std::string>{value, t.pos};
      // `no-sustain` arrives as three tokens (a word, '-', a word) and is recognised only straight
      // after a midi file name.
      if (word == "midi" && peek().isWord("no") && peek(1).is("-") && peek(2).isWord("sustain")) {
        for (int i = 0; i < 3; ++i) take();
        song_.midiNoSustain = true;
      }
      return true;
    }
    if (word == "tempo" || word == "tail") {
      take();
      double value;
      // number() reads a sign but not a fraction, so `tempo 1/2` reads 1 and then fails at the '/'
      // as an unfinished statement.
      if (!number(value, "a number after " + word)) return false;
      (word == "tempo" ? song_.tempo : song_.tail) = Located<double>{value, t.pos};
      return true;
    }
    if (word == "tick") {
      take();
      uint32_t value;
      // Any 32-bit count of frames is accepted here.
      if (!wholeNumber(value, 0xFFFFFFFF, "the frames per sequencer tick after tick")) return false;
      song_.tickLength = Located<uint32_t>{value, t.pos};
      return true;
    }
    if (word == "length") {
      take();
      uint32_t value;
      // Capped at 0x7FFFFFFF so the cast to int32_t stays non-negative.
      if (!wholeNumber(value, 0x7FFFFFFF, "the song length in frames after length")) return false;
      song_.length = Located<int32_t>{static_cast<int32_t>(value), t.pos};
      return true;
    }
    if (word == "voice") return voiceBlockStatement();
    if (word == "channel") return channel();
    if (word == "output") return output();
    if (word == "sample") return sample();
    if (word == "notes") return notes();
    if (word == "events") return events();
    if (word == "constants") return constants();
    if (word == "patch") return rawPatch();
    if (word == "stream") return rawStream();
    return fail(t, "expected a statement (a node 'name = Type(...)', voice, channel, output, notes, events, "
                   "sample, title, author, tempo, tick, tail, length, midi), found '" + word + "'");
  }

  // The block is appended before its body is parsed, so statements gets its index and every node
  // inside records it as its voiceBlock.
  bool voiceBlockStatement() {
    const Token& keyword = take();
    if (peek().kind != TokenKind::identifier) return fail(peek(), "expected the voice's name after voice");
    song_.voiceBlocks.push_back({take().text, keyword.pos});
    if (!expectSymbol("{", "to open the voice block")) return false;
    return statements(static_cast<int>(song_.voiceBlocks.size()) - 1);
  }

  // `gain VALUE`, where a channel or the output may give one.
  bool optionalGain(std::optional<ValueSyntax>& gain) {
    // Absent gain leaves the optional empty and succeeds; a gain value is parsed as at the top
    // level (voice block -1).
    if (!peek().isWord("gain")) return true;
    take();
    ValueSyntax given;
    if (!value(given, -1)) return false;
    gain = std::move(given);
    return true;
  }

  // Accepts forms such as `channel 3 gain 0.5 : lead, bass.x`: a number 0 ... 15, an optional
  // gain, then optional dotted manager paths after ':'.
  bool channel() {
    const Token& keyword = take();
    ChannelSyntax c;
    c.pos = keyword.pos;
    uint32_t number;
    if (!wholeNumber(number, 15, "a channel number 0 ... 15")) return false;
    c.channel = static_cast<int>(number);
    if (!optionalGain(c.gain)) return false;
    if (peek().is(":")) {
      take();
      do {
        ChannelSyntax::Manager m;
        m.pos = peek().pos;
        if (!path(m.path, "a voice manager's name")) return false;
        c.managers.push_back(m);
      } while (peek().is(",") && (take(), true));
    }
    // A channel with neither a gain nor managers says nothing, so it is refused.
    if (!c.gain && c.managers.empty())
      return fail(peek(), "expected 'gain VALUE' or ': manager, ...' after the channel number");
    song_.channels.push_back(std::move(c));
    return true;
  }

  bool output() {
    const Token& keyword = take();
    OutputSyntax o;
    o.pos = keyword.pos;
    if (!value(o.signal, -1)) return false;
    if (!optionalGain(o.gain)) return false;
    // The whole statement is parsed before the duplicate check; firstDefinition keeps the earlier
    // output's position alongside the error at the second keyword.
    if (song_.output) {
      song_.firstDefinition = song_.output->pos;
      return fail(keyword, "the song's output is already given");
    }
    song_.output = std::move(o);
    return true;
  }

  bool sample() {
    const Token& keyword = take();
    SampleSyntax s;
    s.pos = keyword.pos;
    // A slot 0 ... 31 followed either by a WAV file name or by raw GSM data with its rate.
    if (!wholeNumber(s.slot, 31, "a sample slot 0 ... 31")) return false;
    if (peek().kind == TokenKind::string) {
      if (!fileName(s.wavPath, "a WAV file name")) return false;
      song_.samples.push_back(std::move(s));
      return true;
    }
    if (!peek().isWord("gsm")) return fail(peek(), "expected a WAV file name or 'gsm RATE data \"...\"' after the slot");
    take();
    uint32_t rate;
    const Token& rateToken = peek();
    if (!wholeNumber(rate, 0x7FFFFFFF, "the sample rate after gsm")) return false;
    // isSampleRecordRate decides which rates pass; the message names 11025, 22050 and 44100.
    if (!isSampleRecordRate(rate)) return fail(rateToken, "expected a sample rate of 11025, 22050 or 44100 after gsm");
    s.rate = static_cast<int32_t>(rate);
    if (peek().isWord("avg")) {
      take();
      uint32_t average;
      if (!wholeNumber(average, 0x7FFFFFFF, "the average bytes per second after avg")) return false;
      s.averageBytes = static_cast<int32_t>(average);
    }
    if (!peek().isWord("data")) return fail(peek(), "expected 'data' and the GSM bytes in hexadecimal strings");
    take();
    // Long data may run over several lines inside parentheses.
    bool parenthesised = peek().is("(");
    if (parenthesised) take();
    if (peek().kind != TokenKind::string) return fail(peek(), "expected a string of hexadecimal digits after data");
    // Consecutive strings are appended in order, so "0a 1b" "2c" gives the bytes 0x0A, 0x1B, 0x2C.
    while (peek().kind == TokenKind::string) {
      if (!hexBytes(peek(), s.gsmData)) return false;
      take();
    }
    if (parenthesised && !expectSymbol(")", "to close the sample data")) return false;
    song_.samples.push_back(std::move(s));
    return true;
  }

  // pending holds the high nibble until the next digit arrives; spaces are skipped anywhere, even
  // between the two digits of a byte, so "a b" gives 0xAB.
  bool hexBytes(const Token& t, std::vector<uint8_t>& out) {
    int pending = -1;
    for (char c : t.text) {
      if (c == ' ') continue;
      // Maps '0'-'9' to 0-9 and 'a'-'f' or 'A'-'F' to 10-15; any other character gives -1.
      int digit = std::isxdigit(static_cast<unsigned char>(c)) ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10)) : -1;
      if (digit < 0) return fail(t, "expected only hexadecimal digits in the sample data");
      if (pending < 0) {
        pending = digit;
      } else {
        out.push_back(static_cast<uint8_t>(pending * 16 + digit));
        pending = -1;
      }
    }
    // The digit count is checked per string, so a byte cannot be split across two strings.
    if (pending >= 0) return fail(t, "expected an even number of hexadecimal digits in the sample data");
    return true;
  }

  bool constants() {
    take();
    if (!expectSymbol("{", "to open the constants")) return false;
    while (true) {
      skipSeparators();
      if (peek().is("}")) break;
      ValueSyntax v;
      // Only a number, a '-' or a '[' may open an entry, so node calls and references are refused
      // before value() could accept them.
      if (peek().kind != TokenKind::number && !peek().is("-") && !peek().is("["))
        return fail(peek(), "expected a number, [left, right] or '}', found " + describeToken(peek()));
      if (!value(v, -1)) return false;
      song_.constants.push_back(v);
    }
    take();
    return true;
  }

  bool rawPatch() {
    const Token& keyword = take();
    RawPatchSyntax p;
    p.pos = keyword.pos;
    // Any 32-bit value: a damaged file's indices must come back as they were.
    if (!wholeNumber(p.monoStart, 0xFFFFFFFF, "the first constant word (monoStart) after patch") ||
        !wholeNumber(p.stereoStart, 0xFFFFFFFF, "the first stereo constant word (stereoStart)") ||
        !wholeNumber(p.constEnd, 0xFFFFFFFF, "the word after the constants (constEnd)"))
      return false;
    if (!expectSymbol("{", "to open the patch words")) return false;
    while (true) {
      skipSeparators();
      if (peek().is("}")) break;
      uint32_t word;
      // Each word is limited to 16 bits and stored as uint16_t.
      if (!wholeNumber(word, 0xFFFF, "a patch word 0 ... 0xFFFF or '}'")) return false;
      p.words.push_back(static_cast<uint16_t>(word));
    }
    take();
    // The duplicate is found after the whole block is read; firstDefinition keeps the first
    // block's position.
    if (song_.rawPatch) {
      song_.firstDefinition = song_.rawPatch->pos;
      return fail(keyword, "the patch words are already given");
    }
    song_.rawPatch = std::move(p);
    return true;
  }

  bool rawStream() {
    const Token& keyword = take();
    if (!expectSymbol("{", "to open the song stream bytes")) return false;
    std::vector<uint8_t> bytes;
    while (true) {
      skipSeparators();
      if (peek().is("}")) break;
      uint32_t byte;
      // Each entry is one byte 0 ... 0xFF; newlines and ';' between them are skipped.
      if (!wholeNumber(byte, 0xFF, "a byte 0 ... 0xFF or '}'")) return false;
      bytes.push_back(static_cast<uint8_t>(byte));
    }
    take();
    if (song_.rawStream) {
      song_.firstDefinition = song_.rawStream->pos;
      return fail(keyword, "the song stream bytes are already given");
    }
    song_.rawStream = Located<std::vector<uint8_t>>{std::move(bytes), keyword.pos};
    return true;
  }

  // ---- nodes

  bool nodeStatement(int voiceBlock) {
    const Token& name = take();
    // statement() has already checked that peek(1) is '=', so this take consumes it.
    take();  // '='
    size_t index = 0;
    if (!nodeCall(voiceBlock, index)) return false;
    // nodeCall set pos to the type's position; a named node's position moves to its name, while
    // nested unnamed nodes keep their type's.
    song_.nodes[index].name = name.text;
    song_.nodes[index].pos = name.pos;
    return true;
  }

  // The node is appended before its inputs are parsed, so nested nodes come after their parent in
  // song_.nodes; it is reached through index rather than a reference because nested emplace_back
  // calls may reallocate the vector.
  bool nodeCall(int voiceBlock, size_t& index) {
    const Token& type = peek();
    if (type.kind != TokenKind::identifier || !peek(1).is("("))
      return fail(type, "expected a node type and its inputs, as in Oscillator(gain: 0.5), found " + describeToken(type));
    if (nesting_ >= nestingLimit) return fail(type, "nodes nest more than 64 deep; name some of them");
    take();
    take();
    // nesting_ is lowered only after a successful ')', since any failure ends the parse.
    ++nesting_;
    index = song_.nodes.size();
    song_.nodes.emplace_back();
    song_.nodes[index].pos = type.pos;
    song_.nodes[index].typeName = type.text;
    song_.nodes[index].typePos = type.pos;
    song_.nodes[index].voiceBlock = voiceBlock;
    if (!peek().is(")")) {
      while (true) {
        NodeSyntax::Argument argument;
        argument.pos = peek().pos;
        // `input: value` names the input; otherwise the argument keeps an empty input name and is
        // positional.
        if (peek().kind == TokenKind::identifier && peek(1).is(":")) {
          argument.input = take().text;
          take();
        }
        if (!value(argument.value, voiceBlock)) return false;
        song_.nodes[index].arguments.push_back(std::move(argument));
        if (peek().is(",")) {
          take();
          continue;
        }
        break;
      }
    }
    if (!expectSymbol(")", "to close the inputs of " + type.text)) return false;
    --nesting_;
    // Items follow the closing ')', as in `Osc(440 Hz) params 1 2 { ... }`, and are stored on the
    // same node.
    return items(song_.nodes[index].items);
  }

  // Any identifier after a node call is taken as an item word, so items end only at a token that
  // is none of '{', `asm {` or an identifier, such as a newline, ',', ')' or '}'.
  bool items(std::vector<ItemSyntax>& out) {
    while (true) {
      const Token& t = peek();
      ItemSyntax item;
      item.pos = t.pos;
      if (t.is("{")) {
        item.word = "formula";
        take();
        if (!braceBody(item.body)) return false;
      } else if (t.isWord("asm") && peek(1).is("{")) {
        item.word = "asm";
        take();
        take();
        if (!braceBody(item.body)) return false;
      } else if (t.kind == TokenKind::identifier) {
        item.word = take().text;
        if (item.word == "params") {
          while (peek().kind == TokenKind::number) item.values.push_back(take());
          if (item.values.empty()) return fail(peek(), "expected the parameter words after params");
        } else if (item.word == "text" || item.word == "bytes") {
          if (peek().kind != TokenKind::string) return fail(peek(), "expected a string after " + item.word);
          item.values.push_back(take());
        } else if (item.word == "dls") {
          if (peek().kind != TokenKind::string) return fail(peek(), "expected an instrument name in quotes after dls");
          item.values.push_back(take());
          if (!noteToken(item.values)) return false;
        } else if (item.word == "keys") {
          if (!noteToken(item.values) || !expectSymbol("..", "between the lowest and highest key") ||
              !noteToken(item.values))
            return false;
        } else if (peek().kind == TokenKind::number) {
          item.values.push_back(take());
        }
      } else {
        return true;
      }
      out.push_back(std::move(item));
    }
  }

  // A number token passes unchecked here; an identifier passes only if parseNoteName accepts it as
  // a note name.
  bool noteToken(std::vector<Token>& out) {
    const Token& t = peek();
    if (t.kind == TokenKind::number || (t.kind == TokenKind::identifier && parseNoteName(t.text))) {
      out.push_back(take());
      return true;
    }
    return fail(t, "expected a key as a number 0 ... 127 or a note name like c4 or f#2, found " + describeToken(t));
  }

  // Tokens up to '}' are kept raw, newlines included; a nested '{' or the end of input fails, so
  // formula bodies cannot contain braces.
  bool braceBody(std::vector<Token>& body) {
    while (!peek().is("}")) {
      if (peek().kind == TokenKind::end || peek().is("{")) return fail(peek(), "expected '}' to close the formula");
      body.push_back(take());
    }
    take();
    return true;
  }

  // Reads a dotted path such as `lead.env` into its parts, failing on a trailing '.'.
  bool path(std::vector<std::string>& out, const std::string& what) {
    if (peek().kind != TokenKind::identifier) return fail(peek(), "expected " + what + ", found " + describeToken(peek()));
    out.push_back(take().text);
    while (peek().is(".")) {
      take();
      if (peek().kind != TokenKind::identifier)
        return fail(peek(), "expected a node name after '.', found " + describeToken(peek()));
      out.push_back(take().text);
    }
    return true;
  }

  // A unit word after a number: `440 Hz`, `10ms`.
  // No other word may follow a number there, so any other is a mistyped unit.
  bool unit(double number, SourcePos pos, std::optional<ValueSyntax::WithUnit>& out) {
    if (peek().kind != TokenKind::identifier) return true;
    if (!findUnit(peek().text)) {
      // The token just before the unit word is the last number read (the divisor after a
      // fraction); the message repeats it with the sign restored.
      const Token& written = tokens_[pos_ - 1];
      // A word apart from its number may as well be a field after a missing ')'.
      return fail(written, unknownUnit(peek().text, (number < 0 ? "-" : "") + written.text) + " (or a ',' or ')' is missing before '" +
                               std::string(peek().text) + "')");
    }
    // pos is where the number began, so a unit error found later can point at the whole quantity.
    out = ValueSyntax::WithUnit{number, take().text, pos};
    return true;
  }

  // A value is one of four forms, tried in this order: a mono number, a [left, right] stereo pair,
  // a node call `Type(...)`, or a dotted reference.
  bool value(ValueSyntax& v, int voiceBlock) {
    const Token& t = peek();
    v.pos = t.pos;
    if (t.kind == TokenKind::number || t.is("-")) {
      double constant;
      if (!number(constant, "a number or a node") || !fraction(constant)) return false;
      v.kind = ValueSyntax::Kind::mono;
      // A mono constant stores the same float as both left and right.
      v.left = v.right = static_cast<float>(constant);
      return unit(constant, t.pos, v.leftUnit);
    }
    if (t.is("[")) {
      take();
      double left, right;
      SourcePos leftPos = peek().pos;
      if (!number(left, "the left value of a stereo constant") || !fraction(left)) return false;
      if (!unit(left, leftPos, v.leftUnit)) return false;
      // Read while peek() is still the ',', so peek(1) is the first token of the right value.
      SourcePos rightPos = peek(1).pos;
      if (!expectSymbol(",", "between left and right") || !number(right, "the right value of a stereo constant") ||
          !fraction(right))
        return false;
      if (!unit(right, rightPos, v.rightUnit)) return false;
      if (!expectSymbol("]", "to close the stereo constant")) return false;
      v.kind = ValueSyntax::Kind::stereo;
      v.left = static_cast<float>(left);
      v.right = static_cast<float>(right);
      return true;
    }
    if (t.kind == TokenKind::identifier && peek(1).is("(")) {
      v.kind = ValueSyntax::Kind::node;
      // The nested node is appended to song_.nodes and v.node receives its index.
      return nodeCall(voiceBlock, v.node);
    }
    v.kind = ValueSyntax::Kind::reference;
    return path(v.path, "a node name, a number, [left, right] or a node Type(...)");
  }

  // ---- notes and events

  struct NoteState {
    // position is where the next note starts; length is the default note length, gate the fraction
    // of that length a note sounds, and velocity 0 ... 127.
    double position = 0;  // beats
    double length = 1;
    double gate = 1;
    int velocity = 100;
  };

  bool notes() {
    take();
    uint32_t channel;
    if (!wholeNumber(channel, 15, "a channel number 0 ... 15 after notes")) return false;
    if (!expectSymbol("{", "to open the notes")) return false;
    NoteState state;
    // Each notes block starts from fresh defaults: position 0, length 1, gate 1, velocity 100.
    return noteItems(static_cast<int>(channel), state, 0);
  }

  bool beats(double& value, const std::string& what) { return number(value, what) && fraction(value); }

  // `/ N` after a number divides it: `1/3 beat`, `gain: 1/3`.
  bool fraction(double& value) {
    if (!peek().is("/")) return true;
    take();
    double divisor;
    if (!number(divisor, "the divisor of a fraction")) return false;
    // The error points at the divisor token just read.
    if (divisor == 0) return fail(tokens_[pos_ - 1], "expected a non-zero divisor");
    value /= divisor;
    return true;
  }

  bool noteItems(int channel, NoteState& state, int depth) {
    while (true) {
      skipSeparators();
      const Token& t = peek();
      if (t.is("}")) {
        take();
        return true;
      }
      if (t.kind == TokenKind::end) return fail(t, "expected '}' to close the notes");
      // Checked before each item, against the events of every notes and events block so far.
      if (song_.events.size() > noteEventLimit) return fail(t, "too many notes: a song holds at most a million");
      // noteSteps_ counts every item and every repeat pass across all notes blocks, so repeats of
      // empty bodies still reach the limit.
      if (++noteSteps_ > noteStepLimit) return fail(t, "the repeats unroll into too many steps");
      if (t.isWord("len") || t.isWord("gate") || t.isWord("at")) {
        take();
        double amount;
        if (!beats(amount, "a number of beats after " + t.text)) return false;
        if (t.text == "len") {
          // Lengths and positions must stay below maxBeats; the negated comparisons also refuse
          // NaN.
          if (!(amount > 0 && amount < maxBeats)) return fail(t, "expected a note length above 0 beats");
          state.length = amount;
        } else if (t.text == "gate") {
          if (!(amount > 0 && amount <= 1)) return fail(t, "expected a gate fraction above 0 and at most 1");
          state.gate = amount;
        } else {
          if (!(amount >= 0 && amount < maxBeats)) return fail(t, "expected a position of 0 beats or more");
          state.position = amount;
        }
      } else if (t.isWord("vel")) {
        take();
        uint32_t velocity;
        if (!wholeNumber(velocity, 127, "a velocity 0 ... 127 after vel")) return false;
        state.velocity = static_cast<int>(velocity);
      } else if (t.isWord("cc")) {
        take();
        TimedEventSyntax e;
        e.kind = TimedEventSyntax::Kind::controller;
        e.pos = t.pos;
        e.channel = channel;
        e.beat = state.position;
        uint32_t slot, controllerValue;
        if (!wholeNumber(slot, 127, "a controller slot 0 ... 127 after cc") ||
            !wholeNumber(controllerValue, 127, "a controller value 0 ... 127"))
          return false;
        e.slot = static_cast<int>(slot);
        e.value = static_cast<int>(controllerValue);
        song_.events.push_back(e);
      } else if (t.isWord("repeat")) {
        take();
        uint32_t count;
        if (!wholeNumber(count, repeatLimit, "a repeat count after repeat")) return false;
        if (!expectSymbol("{", "to open the repeated notes")) return false;
        // The depth check comes after '{' is consumed, so the error points at the repeat keyword.
        if (depth > 16) return fail(t, "repeats nest too deep");
        // The body is parsed anew from its first token on each pass; after the last pass pos_ sits
        // after the body's '}'.
        size_t bodyStart = pos_;
        // With a count of 0 the body is still parsed once, on a copy of the state, and every event
        // it added is dropped, so its syntax is checked and pos_ moves past its '}' with no
        // effect.
        if (count == 0) {
          NoteState scratch = state;
          size_t eventCount = song_.events.size();
          if (!noteItems(channel, scratch, depth + 1)) return false;
          song_.events.resize(eventCount);
        }
        // Each pass shares state, so positions carry on: `repeat 4 { c4 }` at position 0 with
        // length 1 gives notes at 0, 1, 2 and 3 and leaves the position at 4.
        for (uint32_t k = 0; k < count; ++k) {
          if (++noteSteps_ > noteStepLimit) return fail(t, "the repeats unroll into too many steps");
          pos_ = bodyStart;
          if (!noteItems(channel, state, depth + 1)) return false;
          if (state.position >= maxBeats) return fail(t, "the repeats run past a million beats");
        }
      } else if (t.is("[") || t.isWord("r") || (t.kind == TokenKind::identifier && parseNoteName(t.text))) {
        std::vector<int> keys;
        if (t.is("[")) {
          take();
          while (!peek().is("]")) {
            if (peek().kind != TokenKind::identifier || !parseNoteName(peek().text))
              return fail(peek(), "expected a note name like c4 or ']' in the chord, found " + describeToken(peek()));
            keys.push_back(*parseNoteName(take().text));
          }
          take();
        } else if (t.isWord("r")) {
          take();
        } else {
          keys.push_back(*parseNoteName(take().text));
        }
        // `:length` overrides the default for this note only and leaves state.length as it was.
        double length = state.length;
        if (peek().is(":")) {
          take();
          if (!beats(length, "a length in beats after ':'")) return false;
          if (!(length > 0 && length < maxBeats)) return fail(t, "expected a note length above 0 beats");
        }
        for (int key : keys) {
          TimedEventSyntax e;
          e.kind = TimedEventSyntax::Kind::note;
          e.pos = t.pos;
          e.channel = channel;
          e.beat = state.position;
          // The gate shortens the sound but not the step: with length 1 and gate 0.5 a note sounds
          // for 0.5 beats and the next starts 1 beat later.
          e.duration = length * state.gate;
          e.value = key;
          e.velocity = state.velocity;
          song_.events.push_back(e);
        }
        // A rest, or an empty chord `[]`, adds no events but still moves the position on.
        state.position += length;
      } else {
        return fail(t, "expected a note (c4, f#3, [c4 e4 g4], r for a rest, with an optional :length), "
                       "len, vel, gate, at, cc or repeat, found " + describeToken(t));
      }
    }
  }

  // Each line is `TICK CHANNEL on KEY VEL`, `off KEY` or `cc SLOT VALUE`, with ticks exact rather
  // than in beats.
  bool events() {
    take();
    if (!expectSymbol("{", "to open the events")) return false;
    while (true) {
      skipSeparators();
      const Token& t = peek();
      if (t.is("}")) {
        take();
        return true;
      }
      TimedEventSyntax e;
      e.pos = t.pos;
      e.exactTick = true;
      uint32_t channel;
      if (!wholeNumber(e.tick, 0xFFFFFF, "an event's tick 0 ... 16777215 or '}'") ||
          !wholeNumber(channel, 15, "the event's channel 0 ... 15"))
        return false;
      e.channel = static_cast<int>(channel);
      const Token& kind = peek();
      uint32_t a = 0, b = 0;
      if (kind.isWord("on") || kind.isWord("off")) {
        take();
        if (!key(a)) return false;
        if (kind.text == "on" && !wholeNumber(b, 255, "the note-on velocity 0 ... 255")) return false;
        e.kind = kind.text == "on" ? TimedEventSyntax::Kind::noteOn : TimedEventSyntax::Kind::noteOff;
      } else if (kind.isWord("cc")) {
        take();
        // The slot comes first and goes to b, then the value to a; both may be up to 255 here,
        // wider than the 0 ... 127 of cc in notes.
        if (!wholeNumber(b, 255, "the controller slot 0 ... 255") || !wholeNumber(a, 255, "the controller value 0 ... 255"))
          return false;
        e.kind = TimedEventSyntax::Kind::controller;
      } else {
        return fail(kind, "expected on, off or cc after the channel, found " + describeToken(kind));
      }
      // a holds the key for on and off and the controller value for cc; velocity and slot are zero
      // unless the kind uses them.
      e.value = static_cast<int>(a);
      e.velocity = e.kind == TimedEventSyntax::Kind::noteOn ? static_cast<int>(b) : 0;
      e.slot = e.kind == TimedEventSyntax::Kind::controller ? static_cast<int>(b) : 0;
      song_.events.push_back(e);
      if (!atStatementEnd()) return fail(peek(), "expected the end of the event line, found " + describeToken(peek()));
    }
  }

  // A note name is tried first, then a number 0 ... 255.
  bool key(uint32_t& value) {
    if (peek().kind == TokenKind::identifier && parseNoteName(peek().text)) {
      value = static_cast<uint32_t>(*parseNoteName(take().text));
      return true;
    }
    return wholeNumber(value, 255, "a note 0 ... 255 or a note name like c4");
  }

  const std::vector<Token>& tokens_;
  SongSyntax& song_;
  // Index of the current token; take keeps it at most tokens_.size() - 1, and repeats reset it to
  // a body's start.
  size_t pos_ = 0;
  int nesting_ = 0;
  // Never reset, so the step limit covers the whole song rather than one notes block.
  size_t noteSteps_ = 0;
  SourcePos errorPos_;
  std::string error_;
};

}  // namespace

// A new parser is used for each call, so positions, nesting and step counts start at zero every
// time.
bool parseSong(const std::vector<Token>& tokens, SongSyntax& song, SourcePos& errorPos, std::string& error) {
  return SongParser(tokens, song).run(errorPos, error);
}

}  // namespace dvz
