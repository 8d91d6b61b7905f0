#include "cli/completion.hpp"

#include <fmt/format.h>

#include <vector>

#include "vennick/dat/record_type.hpp"

namespace vdat {
namespace {

/// The visible option names of `app` ("--json", "-h", ...), and those of
/// them that take a value.
struct OptionNames {
  std::vector<std::string> all;
  std::vector<std::string> taking_value;
};

OptionNames option_names(const CLI::App& app) {
  OptionNames names;
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional() || option->get_group().empty()) continue;  // arguments, hidden options
    std::vector<std::string> spelt;
    for (const std::string& name : option->get_lnames()) spelt.push_back("--" + name);
    for (const std::string& name : option->get_snames()) spelt.push_back("-" + name);
    names.all.insert(names.all.end(), spelt.begin(), spelt.end());
    if (option->get_expected_max() > 0) {
      names.taking_value.insert(names.taking_value.end(), spelt.begin(), spelt.end());
    }
  }
  return names;
}

/// One arm of the script's `case "$command"`: the words to offer and the
/// options after which a value, not a word, is typed.
std::string case_arm(std::string_view pattern, const OptionNames& names) {
  return fmt::format("    {}) options='{}'; takes_value='{}' ;;\n", pattern, fmt::join(names.all, " "),
                     fmt::join(names.taking_value, "|"));
}

}  // namespace

std::string bash_completion(const CLI::App& app) {
  // What --type takes: the record types, and `other` for files of none.
  std::vector<std::string_view> types;
  for (const vennick::dat::RecordTypeInfo& info : vennick::dat::kRecordTypes) types.push_back(info.name);
  types.push_back("other");
  std::vector<std::string> commands;
  std::string arms = case_arm("''", option_names(app));
  for (const CLI::App* command : app.get_subcommands({})) {
    commands.push_back(command->get_name());
    arms += case_arm(fmt::format("'{}'", command->get_name()), option_names(*command));
  }
  return fmt::format(
      R"(# bash completion for vdat, written by `vdat --bash-completion` from its
# commands and options.
_vdat() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}}
  local commands='{0}' command='' options='' takes_value='' i
  # The first word that is neither an option nor an option's value names the command.
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${{COMP_WORDS[i]}} in
      -*) ;;
      *) command=${{COMP_WORDS[i]}}; break ;;
    esac
  done
  case $command in
{1}    *) return 0 ;;
  esac
  if [[ $prev == --type ]]; then
    COMPREPLY=($(compgen -W '{2}' -- "$cur"))
    return 0
  fi
  if [[ -n $takes_value && $prev == -* ]] && [[ "|$takes_value|" == *"|$prev|"* ]]; then
    return 0
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
  elif [[ $command == help ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
  else
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}}
complete -F _vdat vdat
)",
      fmt::join(commands, " "), arms, fmt::join(types, " "));
}

}  // namespace vdat
