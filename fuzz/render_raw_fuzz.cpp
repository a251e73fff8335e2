// Bare patch and song streams as `duvidize-song render-raw` takes them: only
// the engine's own validation stands between them and the render.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/validate.h"
#include "fuzz/raw_streams.h"
#include "fuzz/short_render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dvz::fuzz::RawStreams streams;
  if (!dvz::fuzz::splitRawStreams(std::span(data, size), streams)) return 0;
  if (!dvz::validatePatch(streams.patch, streams.indices).empty()) return 0;
  if (!dvz::validateSong(streams.song).empty()) return 0;
  dvz::fuzz::renderShortly(streams.song, streams.patch, streams.indices);
  return 0;
}
