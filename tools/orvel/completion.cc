/*
 * Walks the CLI11 command tree once and turns it into a bash script that completes commands,
 * options and option values. Collect flattens the tree into one LevelText per command, a parent
 * before its children, and BashCompletion prints these as two shell lookup functions and a third
 * that calls them. The path, such as "user add", is the key on both sides: the shell rebuilds it
 * from the typed words and must arrive at the same spelling.
 */
#include "tools/orvel/completion.h"

#include <vector>

namespace orvel {
namespace {

// The word lists are joined by single spaces because the script pastes them between double quotes
// and finds a word by matching it with a space on each side.
struct LevelText {
  std::string path;  // "" for orvel itself, "user add" for a subcommand
  std::string commands;
  std::string options;
  std::string valued;  // options that take a value
  // (option, its values) for options that take one of a few.
  std::vector<std::pair<std::string, std::string>> choices;
};

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// "table csv json" from a type name such as "TEXT:{table,csv,json}".
std::string ChoicesOf(const std::string& typeName) {
  // Without a '{' the second search starts at npos and finds nothing either, so the result is
  // empty, which Collect takes as "no fixed values".
  const std::size_t open = typeName.find('{');
  const std::size_t close = typeName.find('}', open);
  if (open == std::string::npos || close == std::string::npos) return {};
  // For "TEXT:{table,csv}" open is 5 and close is 15, so the 9 characters from index 6 are kept:
  // "table,csv".
  std::string words = typeName.substr(open + 1, close - open - 1);
  for (char& c : words) {
    if (c == ',') c = ' ';
  }
  return words;
}

void Collect(const CLI::App& level, const std::string& path, std::vector<LevelText>& out) {
  LevelText text;
  text.path = path;
  std::vector<std::string> commands, options, valued;
  // The overload with a filter lists the registered subcommands; the one without would give only
  // those parsed on this run.
  const auto subcommands = level.get_subcommands([](const CLI::App*) { return true; });
  for (const CLI::App* sub : subcommands) commands.push_back(sub->get_name());
  for (const CLI::Option* option : level.get_options()) {
    if (option->get_group().empty() || !option->nonpositional()) continue;  // hidden, positional
    std::vector<std::string> names;
    for (const auto& name : option->get_lnames()) names.push_back("--" + name);
    for (const auto& name : option->get_snames()) names.push_back("-" + name);
    options.insert(options.end(), names.begin(), names.end());
    // A flag such as --utc takes no value. Listed as valued, it would make the script skip the
    // word after it, which may be a subcommand.
    if (option->get_items_expected_max() == 0) continue;
    valued.insert(valued.end(), names.begin(), names.end());
    const std::string choices = ChoicesOf(option->get_type_name());
    if (!choices.empty()) {
      for (const auto& name : names) text.choices.emplace_back(name, choices);
    }
  }
  text.commands = Joined(commands);
  text.options = Joined(options);
  text.valued = Joined(valued);
  out.push_back(std::move(text));
  for (const CLI::App* sub : subcommands) {
    // The root's path is empty and adds no leading space: "user" comes first, then "user add".
    Collect(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), out);
  }
}

}  // namespace

std::string BashCompletion(const CLI::App& app) {
  std::vector<LevelText> levels;
  Collect(app, "", levels);
  const std::string name = app.get_name();
  std::string out = "# bash completion for " + name + ", made by `" + name +
                    " --bash-completion` from its command tree.\n\n";
  // Each command's subcommands, options and options that take a value.
  out += "_" + name + "_level() {\n  case \"$1\" in\n";
  for (const LevelText& level : levels) {
    out += "    \"" + level.path + "\")\n      commands=\"" + level.commands +
           "\"\n      options=\"" + level.options + "\"\n      valued=\"" + level.valued +
           "\" ;;\n";
  }
  // An unknown path must blank all three variables, or the words of the level looked up before
  // would stay in the caller's locals.
  out += "    *) commands=\"\" options=\"\" valued=\"\" ;;\n  esac\n}\n\n";
  // The values of options that take one of a few, by command and option.
  out += "_" + name + "_choices() {\n  case \"$1|$2\" in\n";
  for (const LevelText& level : levels) {
    for (const auto& [option, choices] : level.choices) {
      out += "    \"" + level.path + "|" + option + "\") echo \"" + choices + "\" ;;\n";
    }
  }
  out += "  esac\n}\n\n";
  // For "orvel user add --db x --f" the loop takes "user" and "add" into the path, skips x because
  // --db is valued, and then offers the options of "user add". The level function is called again
  // after the loop because the last word may have changed the path.
  out += "_" + name + R"(() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD - 1]}"
  local path="" word i commands options valued choices
  COMPREPLY=()
  # The command path so far: words that name a subcommand, skipping the
  # value after each option that takes one.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    _)" + name +
         R"(_level "$path"
    if [[ " $valued " == *" $word "* ]]; then
      ((i++))
    elif [[ $word != -* && " $commands " == *" $word "* ]]; then
      path="${path:+$path }$word"
    fi
  done
  _)" + name +
         R"(_level "$path"
  if [[ " $valued " == *" $prev "* ]]; then
    choices=$(_)" +
         name + R"(_choices "$path" "$prev")
    if [[ -n $choices ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$choices" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
  elif [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [[ -n $commands ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -o filenames -F _)" +
         name + " " + name + "\n";
  return out;
}

}  // namespace orvel
