#include "tools/formats/graph_dot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "base/printable_text.h"
#include "engine/patch_format.h"
#include "nodes/voices.h"
#include "tools/catalogue/node_catalogue.h"

namespace dvz {
namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string nodeId(uint32_t word) { return "n" + std::to_string(word); }
std::string constantId(uint32_t word) { return "k" + std::to_string(word); }

std::string number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string constantLabel(const PatchConstant& c) {
  return c.stereo ? "(" + number(c.left) + ", " + number(c.right) + ")" : number(c.left);
}

// A mono constant on an input that measures something, read in its unit to
// three digits (`7.23 ms`, `-6.02 dB`), or as the song wrote it where that
// is shorter (`10 ms`, `2 beats`); the plain number where the input has no
// unit or no reading.
std::string measuredLabel(const InputDescription& input, const PatchConstant& c, uint32_t params) {
  if (!input.units || c.stereo) return constantLabel(c);
  const UnitContext context{params};
  std::optional<Measure> m = input.units->fromValue(c.left, context);
  if (!m || !std::isfinite(m->number)) return constantLabel(c);
  char digits[32];
  std::snprintf(digits, sizeof digits, std::fabs(m->number) >= 1000 ? "%.0f" : "%.3g", m->number);
  std::string reading = std::string(digits) + " " + m->unit->word;
  std::string approximate;
  std::optional<std::string> exact = unitText(*input.units, c.left, context, approximate);
  return exact && exact->size() <= reading.size() ? *exact : reading;
}

// Each per-voice record belongs to the first voice manager whose template
// reaches it without passing through a global record: per-voice word ->
// manager word.
std::map<uint32_t, uint32_t> voiceOwners(const PatchGraph& graph) {
  std::map<uint32_t, uint32_t> ownerOf;
  for (const auto& [manager, node] : graph.nodes) {
    if (node.type != type::VoiceManager || node.inputs.empty()) continue;
    std::vector<uint32_t> pending = {node.inputs[0]};
    while (!pending.empty()) {
      uint32_t word = pending.back();
      pending.pop_back();
      auto found = graph.nodes.find(word);
      if (found == graph.nodes.end() || found->second.global || ownerOf.count(word)) continue;
      ownerOf[word] = manager;
      for (uint32_t input : found->second.inputs) pending.push_back(input);
    }
  }
  return ownerOf;
}

// The full form runs left to right as the signal does. The song's picture
// runs top to bottom with boxes no bigger than their text: voice graphs then
// sit side by side, which fits a screen's width better than a column of them.
std::string graphHeader(const SongFile& file, bool compact) {
  return "digraph song {\n  graph [rankdir=" + std::string(compact ? "TB, nodesep=0.1, ranksep=0.25" : "LR") +
         ", fontname=\"Helvetica\", label=" +
         quoted(printableText(file.title + (file.author.empty() ? "" : " by " + file.author))) + "];\n" +
         "  node [shape=box, fontname=\"Helvetica\", fontsize=10" +
         (compact ? ", height=0.2, width=0.3, margin=\"0.04,0.02\"" : "") + "];\n" +
         "  edge [fontname=\"Helvetica\", fontsize=8];\n";
}

// The parameter fields a song sets away from their defaults, as the source
// writes them, a line each: "\nsaw\nunison 3\ntrack". Key ranges are left
// to the caller.
// The node's parameter words as one value, word 0 in the low half; 0 for a
// type that reads none or more than two (Formula).
uint32_t paramValue(const SongFile& file, const PatchNode& node, const NodeTypeDescription& d) {
  if (d.paramWords == 0 || d.paramWords > 2) return 0;
  uint32_t value = file.patch[node.paramStart];
  if (d.paramWords == 2) value |= static_cast<uint32_t>(file.patch[node.paramStart + 1]) << 16;
  return value;
}

std::string fieldWords(const SongFile& file, const PatchNode& node) {
  const NodeTypeDescription* d = describeNodeType(node.type);
  if (!d || d->fields.empty() || d->paramWords == 0 || d->paramWords > 2) return "";
  const uint32_t value = paramValue(file, node, *d);
  std::string text;
  for (const ParamField& f : d->fields) {
    uint32_t stored = fieldValue(f, value);
    std::string_view keyword = f.keyword;
    if (stored == f.defaultValue || keyword == "lowKey" || keyword == "highKey") continue;
    auto word = std::find_if(f.words.begin(), f.words.end(), [&](const FieldValueName& w) { return w.value == stored; });
    auto number = std::find_if(f.numbers.begin(), f.numbers.end(), [&](const FieldValueName& n) { return n.value == stored; });
    if (word != f.words.end()) text += std::string("\n") + word->name;
    else if (number != f.numbers.end()) text += "\n" + std::string(keyword) + " " + number->name;
    else text += "\n" + std::string(keyword) + " " + std::to_string(stored);
  }
  return text;
}

}  // namespace

std::string writeFullGraphDot(const SongFile& file, const PatchGraph& graph, const std::map<uint32_t, std::string>& names) {
  auto nameOf = [&](uint32_t word) {
    auto name = names.find(word);
    return name == names.end() ? nodeId(word) : name->second;
  };

  std::map<uint32_t, uint32_t> ownerOf = voiceOwners(graph);
  std::map<uint32_t, std::string> managerLabel;
  for (const VoiceManagerUse& m : graph.managers)
    managerLabel.try_emplace(m.word, "voice of " + nameOf(m.word) + " (channel " + std::to_string(m.channel) +
                                         ", keys " + std::to_string(m.lowestKey) + "-" + std::to_string(m.highestKey) + ")");

  std::string out = graphHeader(file, false);
  auto nodeLine = [&](const PatchNode& node) {
    return "    " + nodeId(node.word) + " [label=" + quoted(nameOf(node.word) + "\n" + nodeTypeLabel(node.type)) + "];\n";
  };

  out += "  subgraph cluster_global {\n    label=\"global\";\n";
  for (const auto& [word, node] : graph.nodes)
    if (node.global) out += nodeLine(node);
  out += "  }\n";

  std::map<uint32_t, std::vector<const PatchNode*>> voiceNodes;  // by manager; UINT32_MAX: unowned
  for (const auto& [word, node] : graph.nodes) {
    if (node.global) continue;
    auto owner = ownerOf.find(word);
    voiceNodes[owner == ownerOf.end() ? UINT32_MAX : owner->second].push_back(&node);
  }
  for (const auto& [manager, nodes] : voiceNodes) {
    std::string label = manager == UINT32_MAX ? "per voice, outside every voice manager"
                        : managerLabel.count(manager) ? managerLabel[manager]
                                                      : "voice of " + nameOf(manager);
    std::string cluster = manager == UINT32_MAX ? "cluster_voice_unowned" : "cluster_voice_" + nodeId(manager);
    out += "  subgraph " + cluster + " {\n    label=" + quoted(label) + ";\n    style=filled;\n    color=\"#eeeeee\";\n";
    for (const PatchNode* node : nodes) out += nodeLine(*node);
    out += "  }\n";
  }

  std::set<uint32_t> usedConstants;
  std::string edges;
  for (const auto& [word, node] : graph.nodes) {
    for (size_t k = 0; k < node.inputs.size(); ++k) {
      uint32_t input = node.inputs[k];
      bool isConstant = graph.constants.count(input) != 0;
      if (isConstant) usedConstants.insert(input);
      bool voiceTemplate = node.type == type::VoiceManager && k == 0;
      edges += "  " + (isConstant ? constantId(input) : nodeId(input)) + " -> " + nodeId(word) +
               " [label=" + quoted(voiceTemplate ? "voice" : inputLabel(node.type, k)) +
               (voiceTemplate ? ", style=dashed" : "") + "];\n";
    }
  }
  for (uint32_t word : usedConstants)
    out += "  " + constantId(word) + " [shape=plaintext, label=" + quoted(constantLabel(graph.constants.at(word))) + "];\n";
  return out + edges + "}\n";
}

std::string writeGraphDot(const SongFile& file, const PatchGraph& graph, const DecodedSong& song,
                          const std::map<uint32_t, std::string>& names) {
  auto nameOf = [&](uint32_t word) {
    auto name = names.find(word);
    return name == names.end() ? std::string() : name->second;
  };
  std::map<uint32_t, std::vector<uint32_t>> usersOf;
  for (const auto& [word, node] : graph.nodes)
    for (uint32_t input : node.inputs) usersOf[input].push_back(word);
  std::set<int> channelsWithNotes;
  for (const DecodedEvent& d : song.events)
    if (d.event.kind == SongEvent::noteOn) channelsWithNotes.insert(d.event.channel);
  std::map<uint32_t, uint32_t> ownerOf = voiceOwners(graph);

  // A voice graph is called by its block: the prefix of its root's name
  // ("lead" of "lead.out"), else by its manager.
  std::map<uint32_t, std::string> voiceOf;  // manager word -> voice name
  for (const auto& [word, node] : graph.nodes) {
    if (node.type != type::VoiceManager || node.inputs.empty()) continue;
    std::string root = nameOf(node.inputs[0]);
    size_t dot = root.find('.');
    std::string manager = nameOf(word);
    voiceOf[word] = dot != std::string::npos ? root.substr(0, dot) : manager.empty() ? nodeId(word) : manager;
  }

  std::set<uint32_t> hidden;
  // Every voice has a FlagProbe of its envelope for VoiceOut's alive input:
  // drawn as an edge from the probed node, it spares a box per voice.
  std::map<uint32_t, uint32_t> probed;  // FlagProbe word -> the node it probes
  for (const auto& [word, node] : graph.nodes) {
    if (node.type == type::Sum && node.inputs.empty()) hidden.insert(word);
    if (node.type == type::FlagProbe && node.inputs.size() == 1 && graph.nodes.count(node.inputs[0])) {
      probed[word] = node.inputs[0];
      hidden.insert(word);
    }
  }
  // A channel output fed straight by its channel node is drawn as one box,
  // "channel N", with the channel's voice managers feeding it.
  std::map<uint32_t, int> channelBox;        // channel output word -> channel
  std::map<uint32_t, uint32_t> channelNodeOf;  // channel output word -> channel node word
  auto isMasterSum = [&](uint32_t word) {
    const PatchNode& node = graph.nodes.at(word);
    return node.type == type::Sum && std::all_of(node.inputs.begin(), node.inputs.end(), [](uint32_t input) {
             return input >= channelOutputWord(0) && input < firstChannelNodeWord && input % 3 == 0;
           });
  };
  for (int ch = 0; ch < channelCount; ++ch) {
    uint32_t output = channelOutputWord(ch);
    uint32_t channelNode = channelNodeWord(file.patch.data(), ch);
    const PatchNode& node = graph.nodes.at(output);
    bool merged = node.inputs[0] == channelNode;
    if (merged) {
      channelBox[output] = ch;
      channelNodeOf[output] = channelNode;
      hidden.insert(channelNode);
    }
    bool hasManagers = std::any_of(graph.managers.begin(), graph.managers.end(),
                                   [&](const VoiceManagerUse& m) { return m.channel == ch; });
    bool usedElsewhere = std::any_of(usersOf[output].begin(), usersOf[output].end(),
                                     [&](uint32_t user) { return !isMasterSum(user); });
    if (!hasManagers && !channelsWithNotes.count(ch) && !usedElsewhere) hidden.insert(output);
  }

  // The input names a reader needs: not the a and b of Add(a, b).
  auto edgeLabel = [](const PatchNode& node, size_t k) -> std::string {
    const NodeTypeDescription* d = describeNodeType(node.type);
    if (d && (d->positional || d->variadic)) return "";
    return inputLabel(node.type, k);
  };
  auto constantLine = [&](const PatchNode& node, size_t k, const PatchConstant& c) -> std::string {
    if (node.word == rootWord && node.type == type::Mul) return (k == 0 ? "signal " : "gain ") + constantLabel(c);
    const NodeTypeDescription* d = describeNodeType(node.type);
    // Arithmetic reads as its operator (Mul: × 0.11), not as input b.
    if (d && (d->positional || d->variadic)) {
      const std::string_view name = d->name;
      const char* op = name == "Mul" ? "× " : name == "Add" || name == "Sum" ? "+ " : name == "Sub" && k == 1 ? "− "
                     : name == "Div" && k == 1 ? "÷ " : "";
      return op + constantLabel(c);
    }
    if (!d || k >= d->inputs.size()) return inputLabel(node.type, k) + " " + constantLabel(c);
    const uint32_t params = paramValue(file, node, *d);
    if (std::optional<float> byDefault = d->inputDefault(k, params); byDefault && !c.stereo && c.left == *byDefault)
      return "";
    // Channel gains read as the `channel` statement writes them.
    if (channelBox.count(node.word)) return inputLabel(node.type, k) + " " + constantLabel(c);
    return inputLabel(node.type, k) + " " + measuredLabel(d->inputs[k], c, params);
  };
  auto titleOf = [&](const PatchNode& node) -> std::string {
    if (node.word == rootWord) return node.type == type::Mul ? "output" : "output\n" + nodeTypeLabel(node.type);
    if (auto box = channelBox.find(node.word); box != channelBox.end()) {
      std::vector<std::string> voices;
      for (const VoiceManagerUse& m : graph.managers)
        if (m.channel == box->second && std::find(voices.begin(), voices.end(), voiceOf[m.word]) == voices.end())
          voices.push_back(voiceOf[m.word]);
      std::string list;
      for (const std::string& v : voices) list += (list.empty() ? "" : ", ") + v;
      return "channel " + std::to_string(box->second) + (voices.empty() ? " (no voice manager)" : " (voices: " + list + ")");
    }
    std::string name = nameOf(node.word);
    if (ownerOf.count(node.word))  // the cluster says which voice
      if (size_t dot = name.find('.'); dot != std::string::npos) name = name.substr(dot + 1);
    std::string type = nodeTypeLabel(node.type);
    if (node.type == type::VoiceManager) {
      for (const VoiceManagerUse& m : graph.managers)
        if (m.word == node.word) {
          type += "\n" + std::to_string(m.maxVoices) + " voices";
          if (m.lowestKey != 0 || m.highestKey != 127)
            type += ", keys " + std::to_string(m.lowestKey) + "-" + std::to_string(m.highestKey);
          break;
        }
    } else {
      type += fieldWords(file, node);
    }
    return name.empty() ? type : name + "\n" + type;
  };

  // Edges in the order drawn; two inputs fed by the same node share one edge
  // ("amplitude, alive"), so that their labels do not overlap.
  struct Edge {
    uint32_t from, to;
    std::string label;
    bool dashed;
  };
  std::vector<Edge> edges;
  auto addEdge = [&](uint32_t from, uint32_t to, const std::string& label, bool dashed = false) {
    if (hidden.count(from)) return;  // a probe of an empty sum
    for (Edge& e : edges)
      if (e.from == from && e.to == to && !dashed && !e.dashed) {
        e.label += e.label.empty() || label.empty() ? label : ", " + label;
        return;
      }
    edges.push_back({from, to, label, dashed});
  };
  auto nodeLine = [&](const PatchNode& node, const char* indent) {
    std::string label = titleOf(node);
    for (size_t k = 0; k < node.inputs.size(); ++k) {
      uint32_t input = node.inputs[k];
      if (auto c = graph.constants.find(input); c != graph.constants.end()) {
        std::string line = constantLine(node, k, c->second);
        if (!line.empty()) label += "\n" + line;
      } else if (channelNodeOf.count(node.word) && k == 0) {
        for (uint32_t manager : graph.nodes.at(input).inputs) addEdge(manager, node.word, "");
      } else if (auto probe = probed.find(input); probe != probed.end()) {
        std::string text = edgeLabel(node, k);
        addEdge(probe->second, node.word, text.empty() ? "FlagProbe" : text);
      } else if (!hidden.count(input)) {
        bool voiceTemplate = node.type == type::VoiceManager && k == 0;
        addEdge(input, node.word, voiceTemplate ? "voice" : edgeLabel(node, k), voiceTemplate);
      }
    }
    return std::string(indent) + nodeId(node.word) + " [label=" + quoted(label) + "];\n";
  };

  std::string out = graphHeader(file, true);
  std::map<uint32_t, std::vector<const PatchNode*>> voiceNodes;  // by manager; UINT32_MAX: unowned
  for (const auto& [word, node] : graph.nodes) {
    if (hidden.count(word)) continue;
    if (node.global) {
      out += nodeLine(node, "  ");
      continue;
    }
    auto owner = ownerOf.find(word);
    voiceNodes[owner == ownerOf.end() ? UINT32_MAX : owner->second].push_back(&node);
  }
  for (const auto& [manager, nodes] : voiceNodes) {
    std::string label = manager == UINT32_MAX ? "per voice, outside every voice manager" : "voice " + voiceOf[manager];
    std::string cluster = manager == UINT32_MAX ? "cluster_voice_unowned" : "cluster_voice_" + nodeId(manager);
    out += "  subgraph " + cluster + " {\n    label=" + quoted(label) + ";\n    style=filled;\n    color=\"#eeeeee\";\n";
    for (const PatchNode* node : nodes) out += nodeLine(*node, "    ");
    out += "  }\n";
  }
  for (const Edge& e : edges) {
    std::string attributes = e.label.empty() ? "" : "label=" + quoted(e.label);
    if (e.dashed) attributes += (attributes.empty() ? "" : ", ") + std::string("style=dashed");
    out += "  " + nodeId(e.from) + " -> " + nodeId(e.to) + (attributes.empty() ? "" : " [" + attributes + "]") + ";\n";
  }
  return out + "}\n";
}

}  // namespace dvz
