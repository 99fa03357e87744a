#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <string>

#include "tools/orvel/command_error.h"
#include "tools/orvel/commands.h"

namespace orvel {

void AddFormatOption(CLI::App& command, OutputFormat& format) {
  static const std::map<std::string, OutputFormat> kFormats = {
      {"table", OutputFormat::Table}, {"csv", OutputFormat::Csv}, {"json", OutputFormat::Json}};
  command
      .add_option_function<std::string>(
          "--format", [&format](const std::string& name) { format = kFormats.at(name); },
          "output: table (aligned, for a person), csv or json")
      ->check(CLI::IsMember({"table", "csv", "json"}))
      ->default_str("table");
}

CLI::Validator PositiveValue() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double value = 0;
        if (!CLI::detail::lexical_cast(text, value) || !(value > 0)) {
          return "must be a number above 0, not " + text;
        }
        return {};
      },
      "POSITIVE");
}

int RunCommandLine(int argc, char** argv) {
  CLI::App app{"orvel: work with an ORVELNet database through the local engine", "orvel"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "show the help of every command");

  std::vector<Subcommand> subcommands = {
      AddInitCommand(app), AddUserCommand(app),   AddSqlCommand(app),
      AddReadCommand(app), AddRangeCommand(app),  AddWriteCommand(app),
      AddCalcCommand(app), AddListenCommand(app), AddDemoCommand(app),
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
      std::fprintf(stderr, "orvel: unknown command \"%s\" (commands: %s)\n", argv[1],
                   names.c_str());
      return kExitUsage;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string where = "orvel";
    for (const CLI::App* level = &app; !level->get_subcommands().empty();) {
      level = level->get_subcommands().front();
      where += " " + level->get_name();
    }
    std::fprintf(stderr, "orvel: %s (see %s --help)\n", e.what(), where.c_str());
    return kExitUsage;
  }

  try {
    for (const auto& sub : subcommands) {
      if (sub.command->parsed()) return sub.run();
    }
    return kExitUsage;
  } catch (const CommandError& e) {
    std::fprintf(stderr, "orvel: %s\n", e.what());
    return e.Status();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvel: %s\n", e.what());
    return kExitFailure;
  }
}

}  // namespace orvel
