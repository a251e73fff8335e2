// What the song language, `info` and `dot` know about each node type: its
// name, its inputs by name with their defaults, and its parameter words as
// symbolic fields. The parameter words of a node are seen as one
// little-endian 32-bit value (word 0 in the low half) that fields cut into
// bit ranges. Type numbers, word counts and field bits come from the node
// families' headers; this adds the words and the prose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/node.h"
#include "tools/catalogue/input_units.h"

namespace dvz {

// A default that replaces the input's own when a field holds a value: the
// shape that makes `Oscillator() sine` a full sine but `pulse` a square.
struct DefaultForField {
  const char* field;
  uint32_t value;
  float inputDefault;
};

struct InputDescription {
  const char* name;
  std::optional<float> defaultValue;  // none: the input must be given
  const char* meaning;
  const InputUnits* units = nullptr;  // none: the input takes plain numbers only
  std::vector<DefaultForField> defaultsForFields = {};
};

// A name for a stored field value: a bare word in a song ("saw", "track"),
// or a number written after the field's keyword ("voices 16" stores 2).
struct FieldValueName {
  const char* name;
  uint32_t value;
};

struct ParamField {
  const char* keyword;  // written before a number: `unison 3`, `waveform 5`
  ParamBits bits;
  uint32_t defaultValue;              // stored value when a song leaves the field out
  std::vector<FieldValueName> words = {};  // bare words that set this field
  std::vector<FieldValueName> numbers = {};  // number after the keyword -> stored value
  uint32_t maxNumber = 0;  // without a numbers table: `keyword N` stores N up to this; 0: words only
  bool alwaysShown = false;  // the disassembler prints it even at its default
};

struct NodeTypeDescription {
  const char* name;
  uint32_t type;
  const char* summary;
  std::vector<InputDescription> inputs = {};
  bool variadic = false;    // any number of inputs up to 16 (Sum)
  bool positional = false;  // inputs read naturally without names: Add(a, b)
  uint32_t paramWords = 0;  // parameter words the type reads; Formula: its program instead
  std::vector<ParamField> fields = {};
  std::vector<FieldValueName> variants = {};  // bare words choosing the type number (VoiceParam)
  bool takesText = false;                // owns an attached text (SpeechSample)

  const char* inputName(size_t k) const;  // "in5" beyond the named inputs
  const ParamField* field(std::string_view keyword) const;
  uint32_t defaultParams() const;  // all fields at their defaults
  // The value input k takes when a song leaves it out, for these parameter words.
  std::optional<float> inputDefault(size_t k, uint32_t params) const;
};

// Null for type numbers with no entry.
const NodeTypeDescription* describeNodeType(uint32_t type);
// The language's primary type number for a name (Mul -> 0, VoiceParam -> 65).
const NodeTypeDescription* findNodeType(std::string_view name);
// The type a mistyped name most likely means (a slip of case, a letter or
// two, or the start of the name: `oscillator`, `Biqaud`, `Osc`); null when
// none is near or two are equally near.
const NodeTypeDescription* likelyNodeType(std::string_view name);
const std::vector<const NodeTypeDescription*>& allNodeTypes();

// Field access on the 32-bit parameter value.
uint32_t fieldValue(const ParamField& field, uint32_t params);
uint32_t withField(const ParamField& field, uint32_t params, uint32_t value);

// Shared names: waveforms of Oscillator and Lfo, and note names like c#4.
std::optional<int> parseNoteName(std::string_view text);
std::string noteName(int note);

}  // namespace dvz
