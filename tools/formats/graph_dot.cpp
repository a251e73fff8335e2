#include "tools/formats/graph_dot.h"

#include <cstdio>
#include <map>
#include <set>

#include "base/printable_text.h"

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

}  // namespace

std::string writeGraphDot(const SongFile& file, const PatchGraph& graph, const std::map<uint32_t, std::string>& names) {
  auto nameOf = [&](uint32_t word) {
    auto name = names.find(word);
    return name == names.end() ? nodeId(word) : name->second;
  };

  // Each per-voice record belongs to the first voice manager whose template
  // reaches it without passing through a global record.
  std::map<uint32_t, uint32_t> ownerOf;  // per-voice word -> manager word
  std::vector<uint32_t> managers;
  for (const auto& [word, node] : graph.nodes)
    if (node.type == type::VoiceManager && !node.inputs.empty()) managers.push_back(word);
  for (uint32_t manager : managers) {
    std::vector<uint32_t> pending = {graph.nodes.at(manager).inputs[0]};
    while (!pending.empty()) {
      uint32_t word = pending.back();
      pending.pop_back();
      auto node = graph.nodes.find(word);
      if (node == graph.nodes.end() || node->second.global || ownerOf.count(word)) continue;
      ownerOf[word] = manager;
      for (uint32_t input : node->second.inputs) pending.push_back(input);
    }
  }
  std::map<uint32_t, std::string> managerLabel;
  for (const VoiceManagerUse& m : graph.managers)
    managerLabel.try_emplace(m.word, "voice of " + nameOf(m.word) + " (channel " + std::to_string(m.channel) +
                                         ", keys " + std::to_string(m.lowestKey) + "-" + std::to_string(m.highestKey) + ")");

  std::string out = "digraph song {\n";
  out += "  graph [rankdir=LR, fontname=\"Helvetica\", label=" +
         quoted(printableText(file.title + (file.author.empty() ? "" : " by " + file.author))) + "];\n";
  out += "  node [shape=box, fontname=\"Helvetica\", fontsize=10];\n";
  out += "  edge [fontname=\"Helvetica\", fontsize=8];\n";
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

}  // namespace dvz
