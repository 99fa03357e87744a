#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "tools/orvel/command_error.h"
#include "tools/orvel/commands.h"
#include "tools/orvel/completion.h"
#include "tools/orvel/manual.h"
#include "tools/orvel/nearest_name.h"
#include "tools/orvel/parse_failure.h"
#include "tools/orvel/version.h"

namespace orvel {

std::string CannotText(std::string_view verb, const std::filesystem::path& file, int errnum) {
  std::string reason = std::strerror(errnum);
  // The system's text starts with a capital but lands in the middle of a line: ENOENT gives
  // "cannot open a.csv: no such file or directory" for the verb open.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
  // A string argument selects the string_view overload, so this is not a recursive call.
  return CannotText(verb, file, reason);
}

std::string CannotText(std::string_view verb, const std::filesystem::path& file,
                       std::string_view reason) {
  return "cannot " + std::string(verb) + " " + file.string() + ": " + std::string(reason);
}

void AddFormatOption(CLI::App& command, OutputFormat& format) {
  static const std::map<std::string, OutputFormat> kFormats = {
      {"table", OutputFormat::Table}, {"csv", OutputFormat::Csv}, {"json", OutputFormat::Json}};
  command
      .add_option_function<std::string>(
          "--format", [&format](const std::string& name) { format = kFormats.at(name); },
          "output: table (aligned, for a person), csv or json")
      ->check(OneOfValues({"table", "csv", "json"}))
      ->default_str("table");
}

void AddOutputOptions(CLI::App& command, OutputOptions& output) {
  AddFormatOption(command, output.format);
  command.add_flag("--utc", output.utc,
                   "read times without a zone as UTC and print every time in UTC (...Z)");
  command
      .add_option("--null", output.nullText,
                  "how a null shows in table output (a text that reads the same is quoted)")
      ->capture_default_str();
}

CLI::Validator OneOfValues(std::vector<std::string> values) {
  std::string list;
  for (std::size_t i = 0; i < values.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == values.size() ? " or " : ", ") + values[i];
  }
  return CLI::Validator(
      [values, list](std::string& text) -> std::string {
        if (std::find(values.begin(), values.end(), text) != values.end()) return {};
        return "takes " + list + ", not \"" + text + "\"" + DidYouMean(text, values);
      },
      // As CLI::IsMember names its set: the help and the completion read it.
      "{" +
          [&] {
            std::string names;
            for (const auto& value : values) names += (names.empty() ? "" : ",") + value;
            return names;
          }() +
          "}");
}

CLI::Validator WholeNumberIn(std::int64_t low, std::int64_t high) {
  const std::string range = high == std::numeric_limits<std::int64_t>::max()
                                ? std::to_string(low) + " or more"
                                : "from " + std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [low, high, range](std::string& text) -> std::string {
        std::int64_t value = 0;
        if (!CLI::detail::lexical_cast(text, value) || value < low || value > high) {
          return "takes a whole number " + range + ", not \"" + text + "\"";
        }
        return {};
      },
      range);
}

CLI::Validator PositiveValue() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double value = 0;
        if (!CLI::detail::lexical_cast(text, value) || !(value > 0)) {
          return "takes a number above 0, not \"" + text + "\"";
        }
        return {};
      },
      "POSITIVE");
}

namespace {

// An orvel line goes on after "orvel: " in lower case: "No space left on
// device" becomes "no space left on device". Only a first word of a capital
// and small letters followed by a space is a sentence's: a name in capitals
// (ARCH, WRITE_ARCH, PostgreSQL) and a file name (Values.csv:3: ...) stay.
std::string SentenceCase(std::string text) {
  std::size_t word = 0;
  while (word < text.size() && std::isalpha(static_cast<unsigned char>(text[word]))) ++word;
  bool sentence = word >= 2 && word < text.size() && text[word] == ' ' &&
                  std::isupper(static_cast<unsigned char>(text[0]));
  for (std::size_t i = 1; i < word && sentence; ++i) {
    sentence = std::islower(static_cast<unsigned char>(text[i])) != 0;
  }
  if (sentence) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// The help of `command` as `orvel help` shows it, under the command's path.
std::string HelpOf(const CLI::App& command, const std::string& path) {
  std::string help = command.get_formatter()->make_help(&command, path, CLI::AppFormatMode::Normal);
  if (!help.empty() && help.back() != '\n') help += '\n';
  return help;
}

// --help-all: every command's whole help, examples included (CLI11's own
// drops the subcommands' footers); the man page is made from it.
void AppendAllHelp(const CLI::App& command, const std::string& path, std::string& out) {
  // The filter that accepts everything is needed: without one, get_subcommands returns only the
  // subcommands that were parsed. Each command is printed before its own children.
  for (const CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; })) {
    const std::string subPath = path + " " + sub->get_name();
    out += "\n" + HelpOf(*sub, subPath);
    AppendAllHelp(*sub, subPath, out);
  }
}

// `orvel help [COMMAND [SUBCOMMAND]]`: the help of the command named.
Subcommand AddHelpCommand(CLI::App& app) {
  auto names = std::make_shared<std::vector<std::string>>();
  CLI::App* command = app.add_subcommand("help", "show the help of orvel or of one command");
  command->add_option("command", *names, "the command (and subcommand), e.g. user add");
  command->footer("Examples:\n  orvel help\n  orvel help range\n  orvel help user add");
  return {
      command, [&app, names] {
        const CLI::App* level = &app;
        std::string path = app.get_name();
        for (const auto& name : *names) {
          const CLI::App* next = nullptr;
          for (const CLI::App* sub : level->get_subcommands([](const CLI::App*) { return true; })) {
            if (sub->check_name(name)) next = sub;
          }
          if (next == nullptr) {
            throw UsageError("no command \"" + name + "\" to show help for" +
                             DidYouMean(name, CommandNames(*level)) + " (see orvel help)");
          }
          level = next;
          path += " " + next->get_name();
        }
        // The formatter itself: App::help would show the help of `help`, the
        // subcommand parsed now.
        std::string help =
            level->get_formatter()->make_help(level, path, CLI::AppFormatMode::Normal);
        if (!help.empty() && help.back() != '\n') help += '\n';
        WriteOut(help);
        return kExitOk;
      }};
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  CLI::App app{"orvel: work with an ORVELNet database through the local engine", "orvel"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "show the help of every command");
  // Asked only for --version: it loads cairo to learn its version.
  app.set_version_flag("--version", std::function<std::string()>(VersionText),
                       "show orvel's version");
  app.footer(R"(Times: ISO 8601 local time (2024-03-01T12:00), with a zone (...Z, ...+01:00),
Unix seconds or now. Local times take today's offset of the zone for every date
(the library's rule); CSV and JSON output carry that offset; --utc reads and
prints UTC.

)" + EnvironmentAndExitStatusHelp() +
             R"(
Examples:
  orvel init --db plant.db
  orvel write values.csv --db plant.db
  orvel range 101 --from 2024-03-01 --to 2024-03-02 --db plant.db
  orvel help write)");
  // The completion script, made at build time (completion.h); not in the help.
  app.add_flag_callback(
         "--bash-completion",
         [&app] {
           WriteOut(BashCompletion(app));
           throw CLI::Success();
         },
         "print the bash completion script")
      ->group("");

  std::vector<Subcommand> subcommands = {
      AddInitCommand(app),  AddUserCommand(app),      AddSqlCommand(app),  AddReadCommand(app),
      AddRangeCommand(app), AddWriteCommand(app),     AddCalcCommand(app), AddListenCommand(app),
      AddDemoCommand(app),  AddRetentionCommand(app), AddHelpCommand(app),
  };

  // Without this, an unknown command reads "A subcommand is required".
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    std::string names;
    for (const auto& sub : subcommands) {
      known = known || sub.command->check_name(argv[1]);
      names += (names.empty() ? "" : ", ") + sub.command->get_name();
    }
    if (!known) {
      const std::string near = DidYouMean(argv[1], CommandNames(app));
      std::fprintf(stderr, "orvel: unknown command \"%s\"%s\n", argv[1],
                   near.empty() ? (" (commands: " + names + ")").c_str() : near.c_str());
      return kExitUsage;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Through stdout's own buffer, so that a failed write keeps its reason.
    std::ostringstream help;
    const int status = app.exit(e, help);
    return FinishOutput(status, help.str());
  } catch (const CLI::CallForAllHelp&) {
    std::string help = HelpOf(app, app.get_name());
    AppendAllHelp(app, app.get_name(), help);
    return FinishOutput(kExitOk, help);
  } catch (const CLI::CallForVersion& e) {
    return FinishOutput(kExitOk, std::string(e.what()) + "\n");
  } catch (const CLI::Success&) {
    return FinishOutput(kExitOk);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "orvel: %s\n", ExplainParseFailure(app, e).c_str());
    return kExitUsage;
  }

  try {
    for (const auto& sub : subcommands) {
      // A command's output that could not be written is its failure too.
      if (sub.command->parsed()) return FinishOutput(sub.run());
    }
    return kExitUsage;
  } catch (const OutputClosed&) {
    return kExitOutputClosed;
  } catch (const CommandErrors& e) {
    for (const std::string& line : e.Lines()) {
      std::fprintf(stderr, "orvel: %s\n", line.c_str());  // each names its input first
    }
    return e.Status();
  } catch (const CommandError& e) {
    std::fprintf(stderr, "orvel: %s\n", SentenceCase(e.what()).c_str());
    return e.Status();
  } catch (const std::bad_alloc&) {
    // Output is written only once whole, so nothing of the result is out.
    std::fputs("orvel: out of memory: the result does not fit; narrow the query or the period\n",
               stderr);
    return kExitFailure;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvel: %s\n", SentenceCase(e.what()).c_str());
    return kExitFailure;
  }
}

}  // namespace orvel
