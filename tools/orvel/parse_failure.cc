/*
 * Turns a failed CLI11 parse into one line of text, using both the exception and the state the
 * parse left in the App tree. The subcommands reached give the command's path, then leftover
 * arguments are looked at, since they outrank the exception. Failing those, the exception's type
 * selects patterns that pull names and values out of CLI11's English message, and the option's own
 * description, type or variable adds what was expected. The patterns depend on CLI11's exact
 * wording, so a message that none of them fits is passed on almost unchanged.
 */
#include "tools/orvel/parse_failure.h"

#include <cctype>
#include <regex>
#include <vector>

#include "tools/orvel/nearest_name.h"

namespace orvel {
namespace {

// The command being parsed when CLI11 stopped, and its path ("orvel user add").
struct Level {
  // Borrowed from the caller's App tree, so a Level must not outlive it.
  const CLI::App* app = nullptr;
  // Names joined by spaces, the root's first. Named and Prefix take the first space as the end of
  // the root's name, so that name must hold none.
  std::string path;
};

// Without a filter, get_subcommands gives the subcommands the parse met, so the path grows from
// "orvel" to "orvel user" to "orvel user add". When none was met, the result is the root itself.
Level DeepestCommand(const CLI::App& app) {
  Level level{&app, app.get_name()};
  while (!level.app->get_subcommands().empty()) {
    level.app = level.app->get_subcommands().front();
    level.path += " " + level.app->get_name();
  }
  return level;
}

// "range" for "orvel range", "orvel" for the top level: how messages name it.
std::string Named(const Level& level) {
  const std::size_t space = level.path.find(' ');
  return space == std::string::npos ? level.path : level.path.substr(space + 1);
}

// "range: " before a message about a command's line; nothing at the top.
std::string Prefix(const Level& level) {
  return level.path.find(' ') == std::string::npos ? std::string() : Named(level) + ": ";
}

std::vector<std::string> OptionNames(const CLI::App& level) {
  std::vector<std::string> names;
  for (const CLI::Option* option : level.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  // Options every command takes from the top level.
  if (const CLI::App* parent = level.get_parent()) {
    for (const CLI::Option* option : parent->get_options()) {
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
  }
  return names;
}

// Matches the name CLI11 prints for an option, its positional name, or another of its long names.
// Only this level is searched, and callers must handle null.
const CLI::Option* FindOption(const CLI::App& level, const std::string& name) {
  for (const CLI::Option* option : level.get_options()) {
    if (option->get_name() == name || option->get_name(true) == name) return option;
    if (name.rfind("--", 0) == 0 && option->check_lname(name.substr(2))) return option;
  }
  return nullptr;
}

// " (start: ...)": what the option takes, from its help; "" without one.
std::string Description(const CLI::App& level, const std::string& name) {
  const CLI::Option* option = FindOption(level, name);
  if (option == nullptr || option->get_description().empty()) return {};
  return " (" + option->get_description() + ")";
}

// " (--db or ORVEL_DB)" style naming of an option that has a variable.
std::string WithVariable(const CLI::App& level, const std::string& name) {
  const CLI::Option* option = FindOption(level, name);
  if (option == nullptr || option->get_envname().empty()) return name;
  // A variable can set off a conflict without the option being typed, so both are named: "--db (or
  // ORVEL_DB)".
  return name + " (or " + option->get_envname() + ")";
}

std::string Usage(const Level& level) {
  std::string usage = level.path;
  if (!level.app->get_options([](const CLI::Option* o) { return o->nonpositional(); }).empty()) {
    usage += " [OPTIONS]";
  }
  for (const CLI::Option* option :
       level.app->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
    usage += " " + option->get_name(true);
    if (option->get_items_expected_max() > 1) usage += "...";
  }
  // With a filter, get_subcommands goes through the defined subcommands, whether or not the parse
  // met them.
  if (!level.app->get_subcommands([](const CLI::App*) { return true; }).empty()) {
    usage += " COMMAND";
  }
  return usage;
}

// {reader, writer, admin} gives "reader, writer or admin"; a single name stands alone, and an
// empty list gives "".
std::string OneOf(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

// What is left over on the command line: an unknown option, an unknown
// command or an argument too many. Empty when nothing is.
std::string ExplainExtras(const CLI::App& app, const Level& level) {
  // Extras stay with the command that met them.
  std::vector<const CLI::App*> chain = {&app};
  while (!chain.back()->get_subcommands().empty()) {
    chain.push_back(chain.back()->get_subcommands().front());
  }
  // Deepest command first, so its leftovers are reported before those of the levels above it.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const CLI::App& at = **it;
    const std::vector<std::string> extras = at.remaining();
    // All extras are searched for an option before a stray word is reported: an unknown "--form 5"
    // leaves both over, and the 5 is only a consequence.
    for (const std::string& extra : extras) {
      // A lone "-" and negative numbers such as "-5" count as values, not options.
      if (extra.size() < 2 || extra[0] != '-' ||
          std::isdigit(static_cast<unsigned char>(extra[1]))) {
        continue;
      }
      // "--form=x" is reported as "--form"; without '=' find gives npos and the whole text is
      // kept.
      const std::string name = extra.substr(0, extra.find('='));
      const Level where = {&at, at.get_parent() == nullptr ? at.get_name() : level.path};
      return Named(where) + " has no option " + name + DidYouMean(name, OptionNames(at));
    }
    if (extras.empty()) continue;
    const std::vector<std::string> commands = CommandNames(at);
    // Where subcommands exist, the first stray word is read as a mistyped one; elsewhere it is a
    // value too many.
    if (!commands.empty()) {
      return Named(level) + " has no command \"" + extras.front() + "\"" +
             DidYouMean(extras.front(), commands);
    }
    return "unexpected argument \"" + extras.front() + "\" (expected: " + Usage(level) + ")";
  }
  return {};
}

// Each branch returns only if its pattern fits; otherwise control falls through to the general
// text at the end. The static patterns are compiled once, on first use.
std::string Explain(const CLI::App& app, const CLI::ParseError& error, const Level& level) {
  if (std::string extras = ExplainExtras(app, level); !extras.empty()) return extras;
  const std::string what = error.what();
  const std::string command = Prefix(level);
  std::smatch match;
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    if (what == "A subcommand is required") {
      return command + "missing command (one of " + OneOf(CommandNames(*level.app)) + ")";
    }
    static const std::regex kRequired("^(\\S+) is required$");
    if (std::regex_match(what, match, kRequired)) {
      return command + "missing " + match[1].str() + Description(*level.app, match[1].str());
    }
  }
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    static const std::regex kConvert("^Could not convert: (\\S+) = (.*)$");
    if (std::regex_match(what, match, kConvert)) {
      const std::string name = match[1].str();
      const CLI::Option* option = FindOption(*level.app, name);
      const std::string type = option != nullptr ? option->get_type_name() : std::string();
      // INT and UINT are tested as prefixes, FLOAT and NUMBER as whole names. An option that was
      // not found has an empty type and gets "another value".
      const std::string expected =
          type.rfind("INT", 0) == 0 || type.rfind("UINT", 0) == 0
              ? "a whole number"
              : (type == "FLOAT" || type == "NUMBER" ? "a number" : "another value");
      std::string given = match[2].str();
      // Several values: the first one that is not a number.
      if (expected != "another value") {
        static const std::regex kNumber("^[-+]?[0-9]+([.][0-9]*)?$");
        std::size_t start = 0;
        // CLI11 joins several values with commas. For "4,x,9" the pieces are "4", then "x", which
        // is reported. The <= also visits the empty piece after a trailing comma. If all pieces
        // look like numbers, as with 1.5 for a whole number, the full text stays.
        while (start <= given.size()) {
          const std::size_t comma = std::min(given.find(',', start), given.size());
          const std::string piece = given.substr(start, comma - start);
          if (!std::regex_match(piece, kNumber)) {
            given = piece;
            break;
          }
          start = comma + 1;
        }
      }
      return command + name + " takes " + expected + Description(*level.app, name) + ", not \"" +
             given + "\"";
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    static const std::regex kNoValue("^(\\S+): [0-9]+ required \\S+ missing$");
    if (std::regex_match(what, match, kNoValue)) {
      return command + match[1].str() + " needs a value" + Description(*level.app, match[1].str());
    }
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    static const std::regex kExcludes("^(\\S+) excludes (\\S+)$");
    if (std::regex_match(what, match, kExcludes)) {
      return command + WithVariable(*level.app, match[1].str()) + " and " +
             WithVariable(*level.app, match[2].str()) + " cannot be given together";
    }
  }
  if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
    static const std::regex kRequires("^(\\S+) requires (\\S+)$");
    if (std::regex_match(what, match, kRequires)) {
      // The description is that of the option still to be given, not of the one that needs it.
      return command + match[1].str() + " needs " + match[2].str() + " as well" +
             Description(*level.app, match[2].str());
    }
  }
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    // "--format: takes table, ..." from orvel's validators.
    static const std::regex kTakes("^(\\S+): (takes .*)$");
    if (std::regex_match(what, match, kTakes))
      return command + match[1].str() + " " + match[2].str();
    // CLI::IsMember's "king not in {reader,writer,admin}".
    static const std::regex kMember("^(\\S+): (.*) not in \\{(.*)\\}$");
    if (std::regex_match(what, match, kMember)) {
      std::vector<std::string> values;
      std::string list = match[3].str();
      // Past the last comma, min turns npos into the list's size, so start becomes size + 1 and
      // the loop ends.
      for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        values.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
      return command + match[1].str() + " takes " + OneOf(values) + ", not \"" + match[2].str() +
             "\"" + DidYouMean(match[2].str(), values);
    }
    // This text already begins with the option's name, so it skips the change of case below.
    return command + what;
  }
  std::string text = what;
  // CLI11 starts its sentences with a capital; orvel's lines do not.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace

std::vector<std::string> CommandNames(const CLI::App& level) {
  std::vector<std::string> names;
  for (const CLI::App* sub : level.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
  }
  return names;
}

// Call it before `app` is parsed again or cleared, since the path and the extras are read from
// what the failed parse left there.
std::string ExplainParseFailure(const CLI::App& app, const CLI::ParseError& error) {
  const Level level = DeepestCommand(app);
  return Explain(app, error, level) + " (see " + level.path + " --help)";
}

}  // namespace orvel
