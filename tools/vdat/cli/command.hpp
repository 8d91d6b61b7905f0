#pragma once
/// How a subcommand joins vdat. Each command's source registers itself with
/// one `register_command` call at namespace scope: its name, its one-line
/// summary, its place in the help, and a function that adds its options to
/// its CLI11 app and returns what runs it once the whole command line has
/// parsed. Adding a command is its new source and one line in the build.

#include <CLI/CLI.hpp>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.hpp"
#include "cli/selection.hpp"
#include "cli/suggest.hpp"

namespace vdat {

/// Runs a parsed command; returns the process exit status (ExitCode).
using CommandRun = std::function<int()>;

/// A subcommand as its source describes it.
struct CommandDefinition {
  std::string_view name;
  std::string_view summary;
  int order = 0;  ///< place in the help's list of commands, ascending
  /// Adds the options to the command's app and returns what runs it; the
  /// values the options fill must live in the returned function's captures.
  std::function<CommandRun(CLI::App&)> define;
  /// The status the command exits with when it cannot do its work, out of
  /// memory included.
  int trouble_status = kExitFailure;
};

/// Adds a command to vdat; returns true, so that a source can call it in
/// the initialiser of a namespace-scope constant.
bool register_command(CommandDefinition definition);

/// Every registered command, in help order.
std::vector<CommandDefinition> registered_commands();

/// The registered command called `name`, found without allocating (for a
/// process out of memory); null when there is none.
const CommandDefinition* find_registered_command(std::string_view name);

/// The archive argument every command takes first.
CLI::Option* add_archive(CLI::App& app, std::string& into);

/// "{a,b,c}": how the help shows the words an option takes, and where the
/// completion script finds them (cli/completion.cpp).
std::string braced(const std::vector<std::string>& words);

/// A check that takes one of the keys of `choices` and hands the option its
/// value; any other word is refused with the closest key ("'sise' is not a
/// sort key; did you mean 'size'?", `what` "a sort key", `plural` "keys").
template <typename T>
CLI::Validator choice_of(const std::map<std::string, T>& choices, std::string what, std::string plural) {
  std::vector<std::string> names;
  for (const auto& [name, value] : choices) names.push_back(name);
  return CLI::Validator(
      [choices, names, what, plural](std::string& text) -> std::string {
        const auto found = choices.find(text);
        if (found == choices.end()) return not_one_of(text, names, what, plural);
        text = std::to_string(static_cast<long long>(found->second));
        return {};
      },
      braced(names));
}

}  // namespace vdat
