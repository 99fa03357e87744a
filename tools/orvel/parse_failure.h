// What orvel says when its command line is wrong: CLI11's failures in
// orvel's own words, naming what was given and what was expected, with the
// nearest option or command when a name looks mistyped:
//
//   range has no option --form (did you mean --from?)
//   range: missing --from (start: ISO 8601 time or Unix seconds)
//   range: id takes a whole number (parameter id), not "boiler"
//
// An unknown option or argument is named first even where CLI11 found a
// missing one before it: --form is why --from is missing.
//
// Threads: the main thread, after App::parse failed. Failure: none.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace orvel {

// The message for `error`, thrown by `app.parse`, ending in the help to
// see: "range has no option --form (did you mean --from?) (see orvel range --help)".
// Without "orvel: " in front.
std::string ExplainParseFailure(const CLI::App& app, const CLI::ParseError& error);

// The commands of `level` by name, for hints.
std::vector<std::string> CommandNames(const CLI::App& level);

}  // namespace orvel
