// Tokens of the song language. Newlines end statements, except inside
// parentheses and brackets, where a call or a chord may run over several
// lines. A comment starts with # at the start of a word and runs to the end
// of the line; inside a word # is a sharp (c#4).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dvz {

struct SourcePos {
  int line = 1;
  int column = 1;
};

enum class TokenKind { identifier, number, string, symbol, newline, end };

struct Token {
  TokenKind kind;
  std::string text;  // identifier, number as written, string contents (escapes resolved), or symbol
  SourcePos pos;
  bool is(std::string_view symbol) const { return kind == TokenKind::symbol && text == symbol; }
  bool isWord(std::string_view word) const { return kind == TokenKind::identifier && text == word; }
};

// On a lexical error: false, with the position and message of the first error.
bool tokenize(std::string_view source, std::vector<Token>& tokens, SourcePos& errorPos, std::string& error);

// How a token reads in an error message: 'saw', "a string", end of line.
std::string describeToken(const Token& token);

}  // namespace dvz
