// The parts of orvel's manual that no option gives: the environment it reads
// and its exit statuses, each from one list (kEnvironment and kExitStatuses
// in manual.cc). `orvel --help` ends with them, and orvel(1) has them as
// its ENVIRONMENT and EXIT STATUS sections (tools/orvel/man_page.cmake turns
// the help's "Exit status:" paragraph into a section of its own).
//
// Threads: any. Failure: none.
#pragma once

#include <string>

namespace orvel {

// "Environment:\n  ORVEL_DB  ...\n\nExit status:\n  0  done\n...", for the
// end of the top-level help.
std::string EnvironmentAndExitStatusHelp();

}  // namespace orvel
