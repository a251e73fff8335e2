// Subcommands of duvidize-song. Each takes the arguments after its name and
// returns the process exit status; errors go to stderr as one line.
#pragma once

namespace dvz {

int runRenderRaw(int argc, char** argv);

}  // namespace dvz
