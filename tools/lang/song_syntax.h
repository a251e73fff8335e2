// The parsed form of a song source, before names are resolved and words
// laid out. The parser checks the shape of every statement; meaning (types,
// inputs, fields, scopes) is the compiler's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/lang/lexer.h"

namespace dvz {

// What feeds an input: a named node, an inline constant or a nested node.
struct ValueSyntax {
  enum class Kind { reference, mono, stereo, node };
  Kind kind = Kind::mono;
  SourcePos pos;
  std::vector<std::string> path;  // reference: "osc" or "lead.osc"
  float left = 0, right = 0;      // mono uses left
  size_t node = 0;                // nested node: index into SongSyntax::nodes
  // A side written with a unit (`440 Hz`): the number as written, converted
  // by the compiler once it knows the input.
  struct WithUnit {
    double number;
    std::string unit;
    SourcePos pos;  // of the number
  };
  std::optional<WithUnit> leftUnit, rightUnit;  // mono uses leftUnit
};

// A word after a node call: a field ("saw", "unison 3"), "keys c2..c6",
// "params 0x281", "text '...'", "type 15", or a formula body.
struct ItemSyntax {
  SourcePos pos;
  std::string word;            // "formula" and "asm" for the two formula forms
  std::vector<Token> values;   // the tokens that belong to the word
  std::vector<Token> body;     // formula tokens between the braces
};

struct NodeSyntax {
  struct Argument {
    std::string input;  // empty: positional
    SourcePos pos;
    ValueSyntax value;
  };
  std::string name;  // empty for a nested node
  SourcePos pos;
  std::string typeName;
  SourcePos typePos;
  int voiceBlock = -1;  // index into SongSyntax::voiceBlocks, -1 for a global node
  std::vector<Argument> arguments;
  std::vector<ItemSyntax> items;
};

struct VoiceBlockSyntax {
  std::string name;
  SourcePos pos;
};

struct ChannelSyntax {
  int channel = 0;
  SourcePos pos;
  std::optional<ValueSyntax> gain;
  struct Manager {
    std::vector<std::string> path;
    SourcePos pos;
  };
  std::vector<Manager> managers;
};

struct OutputSyntax {
  SourcePos pos;
  ValueSyntax signal;
  std::optional<ValueSyntax> gain;
};

struct SampleSyntax {
  SourcePos pos;
  uint32_t slot = 0;
  std::string wavPath;  // empty: GSM data given in the source
  int32_t rate = 0;
  std::optional<int32_t> averageBytes;
  std::vector<uint8_t> gsmData;
};

// A note or controller placed in beats by a notes block, or at an exact tick
// by an events block.
struct TimedEventSyntax {
  enum class Kind { note, noteOn, noteOff, controller };
  Kind kind = Kind::note;
  SourcePos pos;
  int channel = 0;
  bool exactTick = false;
  double beat = 0;      // notes blocks
  double duration = 0;  // notes: beats the key is held
  uint32_t tick = 0;    // events blocks
  int value = 0;        // note or controller value
  int velocity = 0;
  int slot = 0;
};

template <class T>
struct Located {
  T value;
  SourcePos pos;
};

struct RawPatchSyntax {
  SourcePos pos;
  uint32_t monoStart = 0, stereoStart = 0, constEnd = 0;
  std::vector<uint16_t> words;
};

struct SongSyntax {
  std::optional<Located<std::string>> title, author, midiPath;
  std::optional<Located<double>> tempo, tail;
  std::optional<Located<uint32_t>> tickLength;
  std::optional<Located<int32_t>> length;
  bool midiNoSustain = false;  // `midi "FILE" no-sustain`
  std::vector<NodeSyntax> nodes;  // in creation order: a statement's node before its nested nodes
  std::vector<VoiceBlockSyntax> voiceBlocks;
  std::vector<ChannelSyntax> channels;
  std::optional<OutputSyntax> output;
  std::vector<SampleSyntax> samples;
  std::vector<TimedEventSyntax> events;
  std::vector<ValueSyntax> constants;  // constants statement: numbers and stereo pairs in pool order
  std::optional<RawPatchSyntax> rawPatch;
  std::optional<Located<std::vector<uint8_t>>> rawStream;
  // Where a statement given twice was first given, when parsing stopped at the second.
  std::optional<SourcePos> firstDefinition;
};

bool parseSong(const std::vector<Token>& tokens, SongSyntax& song, SourcePos& errorPos, std::string& error);

}  // namespace dvz
