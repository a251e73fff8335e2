// Subcommands of duvidize-song. Each takes the arguments after its name and
// returns the process exit status: 0 on success, 1 when a file is bad or
// cannot be written, 2 for a usage error. Errors go to stderr as one line.
#pragma once

namespace dvz {

int runBuild(int argc, char** argv);
int runDisasm(int argc, char** argv);
int runCheck(int argc, char** argv);
int runInfo(int argc, char** argv);
int runEvents(int argc, char** argv);
int runDot(int argc, char** argv);
int runRender(int argc, char** argv);
int runRenderRaw(int argc, char** argv);
int runMkdls(int argc, char** argv);
int runExe(int argc, char** argv);
int runPlay(int argc, char** argv);

}  // namespace dvz
