// The subcommands of orvel. Each Add...Command registers its subcommand on
// the application and returns how to run it once the command line has been
// parsed; Run returns the exit status or throws CommandError.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/orvel/output.h"

namespace orvel {

struct Subcommand {
  CLI::App* command = nullptr;
  std::function<int()> run;
};

Subcommand AddInitCommand(CLI::App& app);
Subcommand AddUserCommand(CLI::App& app);
Subcommand AddSqlCommand(CLI::App& app);
Subcommand AddReadCommand(CLI::App& app);
Subcommand AddRangeCommand(CLI::App& app);
Subcommand AddWriteCommand(CLI::App& app);
Subcommand AddCalcCommand(CLI::App& app);
Subcommand AddListenCommand(CLI::App& app);
Subcommand AddRetentionCommand(CLI::App& app);
Subcommand AddDemoCommand(CLI::App& app);

// Adds --format table|csv|json (default table) to `command`.
void AddFormatOption(CLI::App& command, OutputFormat& format);
// Adds --format and --utc (read and print UTC) to `command`.
void AddOutputOptions(CLI::App& command, OutputOptions& output);

// Three lines: "orvel 0.1.0 (ORVELNet 0.1.0)", both backends with the
// versions of SQLite and libpq, and the other libraries' versions.
std::string VersionText();

// Accepts a number above 0 (CLI11's own ranges print unreadable bounds).
CLI::Validator PositiveValue();
// Accepts a whole number from `low` to `high`: "takes a whole number from 1
// to 65535, not "0"".
CLI::Validator WholeNumberIn(std::int64_t low, std::int64_t high);
// Accepts one of `values`: "takes table, csv or json, not "jsn" (did you mean
// json?)".
CLI::Validator OneOfValues(std::vector<std::string> values);

// Registers every subcommand, parses `argv` and runs the chosen one. Prints
// "orvel: <message>" on stderr for every failure; returns the exit status.
// `orvel help [COMMAND...]` prints the help of the command named.
int RunCommandLine(int argc, char** argv);

}  // namespace orvel
