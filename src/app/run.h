// run: the window program's start-up, from logging to the shell's event loop.
#pragma once

namespace app {

// Installs logging, builds the shell configuration, and runs the shell with the setup hook and
// the exit handling. Returns the process exit status.
int run(int argc, char** argv);

} // namespace app
