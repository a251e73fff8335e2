// Signals whose default action ends the program: sent by the user or the
// system (Ctrl-C, kill, a hang-up, a closed pipe, a resource limit) or raised
// by a crash. Whoever leaves changed state behind while the program runs (the
// terminal's mode, a temporary file) undoes it on these before the program
// ends. SIGKILL and SIGSTOP cannot be caught.
#pragma once

#include <csignal>

namespace dvz {

constexpr int endingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGXCPU,
                                 SIGXFSZ, SIGILL,  SIGABRT, SIGBUS,  SIGFPE,  SIGSEGV};

}  // namespace dvz
