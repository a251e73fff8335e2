/*
 * Turns song source into identifier, number, string, symbol and newline tokens, each stamped with
 * the line and column where it starts, and stops at the first lexical error with that error's
 * position and message. tokenize clears the caller's vector and hands the work to a private Lexer.
 * The Lexer's run loop picks a branch from the current character and passes numbers and strings to
 * their own helpers. Every step forward goes through advance, which keeps the line and column in
 * step with the index. Newlines become tokens only outside parentheses and brackets, and a
 * successful run always ends with one newline token and one end token.
 */
#include "tools/lang/lexer.h"

#include <cctype>

#include "tools/catalogue/input_units.h"

namespace dvz {

namespace {

bool isWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// '#' is a word character but not a word start, so "c#4" lexes as one identifier, while a '#'
// where a word would begin takes the comment branch in run, which is tested before the word
// branch.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#'; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)); }

// Gives 0 ... 15 for a hexadecimal digit of either case and -1 for anything else, so callers test
// for a result of at least 0.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(source) {}

  bool run(std::vector<Token>& tokens, SourcePos& errorPos, std::string& error) {
    // Braces do not count, so a newline inside { } is still a token. A closer with no opener
    // leaves the count at zero rather than making it negative.
    int nesting = 0;  // parentheses and brackets
    while (i_ < src_.size()) {
      char c = src_[i_];
      SourcePos pos = here();
      if (c == '\n') {
        // Inside ( ) or [ ] the newline is dropped so that a call or chord can run over several
        // lines. advance still moves the position to the next line.
        if (nesting == 0) tokens.push_back({TokenKind::newline, "\n", pos});
        advance();
      } else if (c == ' ' || c == '\t' || c == '\r') {
        advance();
      } else if (c == '#') {
        while (i_ < src_.size() && src_[i_] != '\n') advance();
      } else if (isWordStart(c)) {
        size_t start = i_;
        while (i_ < src_.size() && isWordChar(src_[i_])) advance();
        tokens.push_back({TokenKind::identifier, std::string(src_.substr(start, i_ - start)), pos});
      } else if (isDigit(c) || (c == '.' && i_ + 1 < src_.size() && isDigit(src_[i_ + 1]))) {
        // A number may start with '.' only if a digit follows, so ".5" is a number while ".." and
        // a lone '.' fall through to the symbol branch.
        if (!number(tokens, pos, errorPos, error)) return false;
      } else if (c == '"' || c == '\'') {
        if (!string(tokens, pos, errorPos, error)) return false;
      } else {
        // Each two-character symbol is compared with the next two characters. Near the end of the
        // source, substr returns a shorter view, so nothing matches past the end.
        static const char* const twoChar[] = {"..", "==", "!=", "<=", ">="};
        std::string symbol(1, c);
        for (const char* s : twoChar)
          if (src_.substr(i_, 2) == s) symbol = s;
        // Only single characters are checked against the allowed set. "!=" is accepted as a
        // two-character symbol, but a lone '!' is an error.
        if (symbol.size() == 1 && std::string_view("()[]{},:;=.+-*/%<>&|").find(c) == std::string_view::npos) {
          errorPos = pos;
          error = describeChar(c) + " is not part of the song language";
          return false;
        }
        if (symbol == "(" || symbol == "[") ++nesting;
        if ((symbol == ")" || symbol == "]") && nesting > 0) --nesting;
        // The symbol is stepped over one character at a time so that the column stays right.
        for (size_t k = 0; k < symbol.size(); ++k) advance();
        tokens.push_back({TokenKind::symbol, symbol, pos});
      }
    }
    // The closing newline ends a last statement even when the source has no trailing newline. Both
    // tokens carry the position just past the last character.
    tokens.push_back({TokenKind::newline, "\n", here()});
    tokens.push_back({TokenKind::end, "", here()});
    return true;
  }

 private:
  SourcePos here() const { return SourcePos{line_, column_}; }
  // Reads src_[i_], so it must only be called while i_ < src_.size(); every caller checks this
  // first.
  void advance() {
    if (src_[i_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++i_;
  }

  static std::string describeChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    // Printable ASCII is shown quoted. Any other byte is shown in hexadecimal: 0xC3 gives 12 and 3
    // from the shift and mask, so it reads "byte 0xc3".
    if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
    static const char* const hex = "0123456789abcdef";
    return std::string("byte 0x") + hex[u >> 4] + hex[u & 15];
  }

  // Reads either a 0x hexadecimal number or a decimal number with an optional fraction and
  // exponent. It then rejects any word character glued to the end, unless the number is decimal
  // and the glued word is a known unit, which is left as the next token.
  bool number(std::vector<Token>& tokens, SourcePos pos, SourcePos& errorPos, std::string& error) {
    size_t start = i_;
    if (src_.substr(i_, 2) == "0x" || src_.substr(i_, 2) == "0X") {
      advance();
      advance();
      while (i_ < src_.size() && hexDigit(src_[i_]) >= 0) advance();
    } else {
      while (i_ < src_.size() && isDigit(src_[i_])) advance();
      // "36..96" is a range: the dot belongs to "..", not to the number
      if (i_ + 1 < src_.size() && src_[i_] == '.' && isDigit(src_[i_ + 1])) {
        // The fraction is taken only when a digit follows the dot, so "36..96" stops before the
        // first dot.
        advance();
        while (i_ < src_.size() && isDigit(src_[i_])) advance();
      }
      // The exponent is taken only if digits follow the optional sign. In "3em" the 'e' is not
      // followed by a digit, so it stays with the following word "em", which is then tested as a
      // unit. "1e+5" is taken whole.
      if (i_ < src_.size() && (src_[i_] == 'e' || src_[i_] == 'E')) {
        size_t k = i_ + 1;
        if (k < src_.size() && (src_[k] == '+' || src_[k] == '-')) ++k;
        if (k < src_.size() && isDigit(src_[k])) {
          while (i_ < k) advance();
          while (i_ < src_.size() && isDigit(src_[i_])) advance();
        }
      }
    }
    // An example is "0x1g": the 'g' is a word character and the number is not decimal, so this is
    // an error.
    if (i_ < src_.size() && isWordChar(src_[i_]) && !(isDecimal(start) && unitFollows())) {
      errorPos = pos;
      // For a decimal number, a glued word that is not a unit gets the unknown-unit message, built
      // from that word and the number's text.
      if (isDecimal(start) && !isDigit(src_[i_])) {
        error = unknownUnit(followingWord(), src_.substr(start, i_ - start));
        return false;
      }
      // The quoted text is the number plus the single offending character, e.g. '0x1g'.
      error = "expected a number, found '" + std::string(src_.substr(start, i_ - start + 1)) + "'";
      return false;
    }
    std::string text(src_.substr(start, i_ - start));
    // "0x" with no hexadecimal digits passes the glued-word check but is still no number.
    if (text == "0x" || text == "0X") {
      errorPos = pos;
      error = "expected hexadecimal digits after 0x";
      return false;
    }
    tokens.push_back({TokenKind::number, text, pos});
    return true;
  }

  // "440Hz": a unit may follow a decimal number without a space; it is
  // lexed as the next word.
  bool isDecimal(size_t start) const { return src_.substr(start, 2) != "0x" && src_.substr(start, 2) != "0X"; }
  // Looks ahead without advancing, so testing for a unit moves neither the index nor the position.
  std::string_view followingWord() const {
    size_t end = i_;
    while (end < src_.size() && isWordChar(src_[end])) ++end;
    return src_.substr(i_, end - i_);
  }
  bool unitFollows() const { return findUnit(followingWord()) != nullptr; }

  // The string closes on the same quote character it opened with and must close on the same line.
  // Escapes are resolved into the token's text.
  bool string(std::vector<Token>& tokens, SourcePos pos, SourcePos& errorPos, std::string& error) {
    char quote = src_[i_];
    advance();
    std::string value;
    while (true) {
      // End of input or a raw newline before the closing quote is an error reported at the opening
      // quote.
      if (i_ >= src_.size() || src_[i_] == '\n') {
        errorPos = pos;
        error = "expected the closing " + std::string(1, quote) + " of this string on the same line";
        return false;
      }
      char c = src_[i_];
      if (c == quote) {
        advance();
        break;
      }
      if (c != '\\') {
        value += c;
        advance();
        continue;
      }
      // Escape errors point at the backslash, not at the start of the string.
      SourcePos escapePos = here();
      advance();
      // A backslash at the very end of the source reads as '\n', which matches no escape and gives
      // the escape error.
      char e = i_ < src_.size() ? src_[i_] : '\n';
      if (e == 'x') {
        // Both digits are read ahead, with bounds checks, before anything is consumed.
        int hi = i_ + 1 < src_.size() ? hexDigit(src_[i_ + 1]) : -1;
        int lo = i_ + 2 < src_.size() ? hexDigit(src_[i_ + 2]) : -1;
        if (hi < 0 || lo < 0) {
          errorPos = escapePos;
          error = "expected two hexadecimal digits after \\x";
          return false;
        }
        // For example, \x41 gives 4*16+1 = 65. The three advances then step over the 'x' and both
        // digits.
        value += static_cast<char>(hi * 16 + lo);
        advance();
        advance();
        advance();
        continue;
      }
      char resolved;
      switch (e) {
        case 'n': resolved = '\n'; break;
        case 'r': resolved = '\r'; break;
        case 't': resolved = '\t'; break;
        // \0 puts a zero byte inside the value, which std::string holds as an ordinary character.
        case '0': resolved = '\0'; break;
        case '\\': resolved = '\\'; break;
        case '"': resolved = '"'; break;
        case '\'': resolved = '\''; break;
        default:
          errorPos = escapePos;
          error = "expected an escape \\n \\r \\t \\0 \\\\ \\\" \\' or \\xHH";
          return false;
      }
      value += resolved;
      advance();
    }
    tokens.push_back({TokenKind::string, value, pos});
    return true;
  }

  // A view into the caller's text, which must outlive the Lexer; tokenize keeps the Lexer within
  // one call.
  std::string_view src_;
  size_t i_ = 0;
  int line_ = 1;
  int column_ = 1;
};

}  // namespace

// If lexing fails, tokens still holds whatever was lexed before the error.
bool tokenize(std::string_view source, std::vector<Token>& tokens, SourcePos& errorPos, std::string& error) {
  tokens.clear();
  return Lexer(source).run(tokens, errorPos, error);
}

// Identifiers, numbers and symbols are quoted as written, but a string token shows none of its
// contents.
std::string describeToken(const Token& token) {
  switch (token.kind) {
    case TokenKind::newline: return "end of line";
    case TokenKind::end: return "end of file";
    case TokenKind::string: return "a string";
    default: return "'" + token.text + "'";
  }
}

}  // namespace dvz
