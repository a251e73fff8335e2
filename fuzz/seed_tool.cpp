// Makes what the fuzz targets start from (fuzz/make-seeds.sh runs it):
//   seed_tool raw SONG.dvz OUT    the render-raw target's input from a song file
//   seed_tool dictionary OUT      the catalogue's words for the song language
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "fuzz/raw_streams.h"
#include "song/song_file.h"
#include "tools/catalogue/node_catalogue.h"

namespace {

int writeRaw(const std::string& songPath, const std::string& outPath) {
  dvz::SongFile file;
  std::string error;
  if (!dvz::loadSongFile(songPath, file, error)) {
    std::fprintf(stderr, "seed_tool: %s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes = dvz::fuzz::joinRawStreams({file.indices, file.patch, file.song});
  std::ofstream out(outPath, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}

// Node type names, input names, field keywords and the words fields take.
int writeDictionary(const std::string& outPath) {
  std::set<std::string> words;
  for (const dvz::NodeTypeDescription* d : dvz::allNodeTypes()) {
    words.insert(d->name);
    for (const dvz::InputDescription& input : d->inputs) words.insert(input.name);
    for (const dvz::FieldValueName& variant : d->variants) words.insert(variant.name);
    for (const dvz::ParamField& field : d->fields) {
      words.insert(field.keyword);
      for (const dvz::FieldValueName& word : field.words) words.insert(word.name);
    }
  }
  std::ofstream out(outPath);
  for (const std::string& word : words) out << '"' << word << "\"\n";
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "raw" && argc == 4) return writeRaw(argv[2], argv[3]);
  if (command == "dictionary" && argc == 3) return writeDictionary(argv[2]);
  std::fprintf(stderr, "usage: seed_tool raw SONG.dvz OUT | seed_tool dictionary OUT\n");
  return 2;
}
