// orvel: the command-line host application of the ORVELNet library over the
// local engine.
#include "tools/orvel/commands.h"

int main(int argc, char** argv) { return orvel::RunCommandLine(argc, argv); }
