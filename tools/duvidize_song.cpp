// duvidize-song: the song toolchain's command-line entry.
#include <cstdio>
#include <cstring>

#include "tools/commands/commands.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "render-raw") == 0) return dvz::runRenderRaw(argc - 2, argv + 2);
  std::fprintf(stderr, "usage: duvidize-song render-raw --patch PATCH.bin --song SONG.bin "
                       "--indices MONO,STEREO,CONSTEND -o OUT.wav\n");
  return 2;
}
