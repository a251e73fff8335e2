// The language's node catalogue against the engine's node type table: every
// type the patch format knows is writable, and no two fields of a type
// claim the same bit.
#include <gtest/gtest.h>

#include <string_view>

#include "engine/node.h"
#include "tools/catalogue/node_catalogue.h"

namespace dvz {
namespace {

TEST(LangCatalogue, EveryTypeOfTheTableIsPartOfTheLanguageUnderItsName) {
  for (uint32_t type = 0; type < nodeTypeCount; ++type) {
    const NodeTypeInfo& entry = NodeTypeTable[type];
    const NodeTypeDescription* d = describeNodeType(type);
    if (!entry.name) {
      EXPECT_EQ(d, nullptr) << "type " << type << " has no entry in the table";
      continue;
    }
    if (type == type::Constant) continue;  // constants are pooled, never written as nodes
    ASSERT_NE(d, nullptr) << entry.name << " (type " << type << ")";
    EXPECT_STREQ(d->name, entry.name) << "type " << type;
    EXPECT_EQ(d->type, type);
    ASSERT_NE(findNodeType(d->name), nullptr);
    EXPECT_EQ(std::string_view(findNodeType(d->name)->name), d->name);
    // the inputs the language lays down by default are at least those the type reads
    if (!d->variadic) {
      EXPECT_GE(d->inputs.size(), entry.minInputs) << d->name;
    }
    if (type != type::Formula) {
      EXPECT_GE(d->paramWords, entry.paramWords) << d->name;
    }
  }
}

TEST(LangCatalogue, FieldsOfATypeNeverShareABitAndFitItsParameterWords) {
  for (const NodeTypeDescription* primary : allNodeTypes()) {
    const NodeTypeDescription& d = *describeNodeType(primary->type);
    uint64_t claimed = 0;
    for (const ParamField& f : d.fields) {
      uint64_t bits = ((uint64_t{1} << f.width) - 1) << f.shift;
      EXPECT_EQ(claimed & bits, 0u) << d.name << " field " << f.keyword;
      claimed |= bits;
      EXPECT_LE(f.shift + f.width, 16 * d.paramWords) << d.name << " field " << f.keyword;
      for (const FieldValueName& w : f.words) EXPECT_LE(w.value, (1u << f.width) - 1) << d.name << " " << w.name;
      for (const FieldValueName& n : f.numbers) EXPECT_LE(n.value, (1u << f.width) - 1) << d.name << " " << n.name;
      EXPECT_LE(f.maxNumber, (uint64_t{1} << f.width) - 1) << d.name << " " << f.keyword;
    }
  }
}

TEST(LangCatalogue, NoteNames) {
  struct Case {
    const char* name;
    int note;
  };
  const Case cases[] = {{"c4", 60}, {"a4", 69}, {"c#4", 61}, {"db4", 61}, {"b3", 59}, {"bb3", 58},
                        {"cb4", 59}, {"g9", 127}, {"n0", 0},   {"n127", 127}, {"C4", 60}};
  for (const Case& c : cases) EXPECT_EQ(parseNoteName(c.name), c.note) << c.name;
  for (const char* bad : {"h4", "c", "g#9", "n128", "c4x", "r", "n"}) EXPECT_FALSE(parseNoteName(bad)) << bad;
  for (int note = 0; note < 128; ++note) EXPECT_EQ(parseNoteName(noteName(note)), note);
}

}  // namespace
}  // namespace dvz
