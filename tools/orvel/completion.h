// Bash completion for orvel, made from the same command tree as its help:
// commands and subcommands, each command's options, and the values of an
// option that takes one of a few (--format table|csv|json, --role ...);
// other values and arguments complete as file names.
//
// The script is written once, at build time (`orvel --bash-completion`, a
// hidden flag), and installed as share/bash-completion/completions/orvel: a
// completion runs no orvel.
//
// Threads: any. Failure: none.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace orvel {

// The completion script for the command tree under `app`.
std::string BashCompletion(const CLI::App& app);

}  // namespace orvel
