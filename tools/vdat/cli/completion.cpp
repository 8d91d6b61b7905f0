#include "cli/completion.hpp"

#include <fmt/format.h>

#include <ranges>
#include <string_view>
#include <vector>

#include "vennick/dat/record_type.hpp"

namespace vdat {
namespace {

/// What a value is completed with, from its CLI11 type name: "FILE" file
/// names, "DIR" directory names, "{a,b,c}" (after the type, as choice_of and
/// --type describe their words) those words; anything else nothing.
std::string value_kind(const CLI::Option& option) {
  const std::string type = option.get_type_name();
  if (const std::size_t open = type.find('{'); open != std::string::npos && type.ends_with("}")) {
    std::string words = type.substr(open + 1, type.size() - open - 2);
    for (char& c : words) {
      if (c == ',') c = ' ';
    }
    return "words:" + words;
  }
  if (type == "FILE") return "file";
  if (type == "DIR") return "dir";
  return "none";
}

/// The visible option names of `app` ("--json", "-h", ...), those of them
/// that take a value, with what completes each value, and what completes
/// each argument in turn.
struct OptionNames {
  std::vector<std::string> all;
  std::vector<std::string> taking_value;
  std::vector<std::string> value_kinds;  ///< "NAME=KIND", one per option taking a value
  std::vector<std::string> arguments;    ///< the kind of each argument, in order
};

OptionNames completion_option_names(const CLI::App& app) {
  OptionNames names;
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional()) {
      // An argument of no declared kind (a path, as every command's first
      // is) completes file names.
      const std::string kind = value_kind(*option);
      names.arguments.push_back(kind == "none" && option->get_type_name() == "TEXT" ? "file" : kind);
      continue;
    }
    if (option->get_group().empty()) continue;  // hidden options
    std::vector<std::string> spelt;
    for (const std::string& name : option->get_lnames()) spelt.push_back("--" + name);
    for (const std::string& name : option->get_snames()) spelt.push_back("-" + name);
    names.all.insert(names.all.end(), spelt.begin(), spelt.end());
    if (option->get_expected_max() > 0) {
      names.taking_value.insert(names.taking_value.end(), spelt.begin(), spelt.end());
      for (const std::string& name : spelt) names.value_kinds.push_back(name + "=" + value_kind(*option));
    }
  }
  return names;
}

/// One arm of the script's `case "$command"`: the words to offer, the
/// options after which a value is typed and what completes it, and what
/// completes each argument (the last for any after it).
std::string case_arm(std::string_view pattern, const OptionNames& names) {
  return fmt::format(
      "    {}) options='{}'; takes_value='{}'; value_kinds=({}); arguments=({}) ;;\n", pattern,
      fmt::join(names.all, " "), fmt::join(names.taking_value, "|"),
      fmt::join(
          names.value_kinds | std::views::transform([](const std::string& kind) { return fmt::format("'{}'", kind); }),
          " "),
      fmt::join(
          names.arguments | std::views::transform([](const std::string& kind) { return fmt::format("'{}'", kind); }),
          " "));
}

}  // namespace

std::string bash_completion(const CLI::App& app) {
  // What --type takes: the record types, and `other` for files of none.
  std::vector<std::string_view> types;
  for (const vennick::dat::RecordTypeInfo& info : vennick::dat::kRecordTypes) types.push_back(info.name);
  types.push_back("other");
  std::vector<std::string> commands;
  std::string arms = case_arm("''", completion_option_names(app));
  for (const CLI::App* command : app.get_subcommands({})) {
    commands.push_back(command->get_name());
    arms += case_arm(fmt::format("'{}'", command->get_name()), completion_option_names(*command));
  }
  return fmt::format(
      R"(# bash completion for vdat, written by `vdat --bash-completion` from its
# commands and options.
_vdat_complete_kind() {{
  case $1 in
    file) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$2")) ;;
    dir) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- "$2")) ;;
    words:*) COMPREPLY=($(compgen -W "${{1#words:}}" -- "$2")) ;;
  esac
}}
_vdat() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}}
  local commands='{0}' command='' options='' takes_value='' i at=0 kind
  local -a value_kinds=() arguments=()
  # The first word that is neither an option nor an option's value names the command.
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${{COMP_WORDS[i]}} in
      -*) ;;
      *) command=${{COMP_WORDS[i]}}; at=$i; break ;;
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
    for kind in "${{value_kinds[@]}}"; do
      [[ ${{kind%%=*}} == "$prev" ]] && _vdat_complete_kind "${{kind#*=}}" "$cur"
    done
    return 0
  fi
  if [[ $cur == -* && $cur != - ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
  elif [[ $command == help ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
  else
    # Which argument this is: the words after the command that are neither
    # options nor their values.
    local n=0
    for ((i = at + 1; i < COMP_CWORD; i++)); do
      case ${{COMP_WORDS[i]}} in
        -) n=$((n + 1)) ;;
        --*=*) ;;
        -*) [[ "|$takes_value|" == *"|${{COMP_WORDS[i]}}|"* ]] && i=$((i + 1)) ;;
        *) n=$((n + 1)) ;;
      esac
    done
    ((${{#arguments[@]}} == 0)) && return 0
    ((n >= ${{#arguments[@]}})) && n=$((${{#arguments[@]}} - 1))
    _vdat_complete_kind "${{arguments[n]}}" "$cur"
  fi
}}
complete -F _vdat vdat
)",
      fmt::join(commands, " "), arms, fmt::join(types, " "));
}

}  // namespace vdat
