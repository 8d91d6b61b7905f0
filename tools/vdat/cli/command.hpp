#pragma once
/// How a subcommand joins vdat. Each command's source registers itself with
/// one `register_command` call at namespace scope: its name, its one-line
/// summary, its place in the help, and a function that adds its options to
/// its CLI11 app and returns what runs it once the whole command line has
/// parsed. Adding a command is its new source and one line in the build.

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.hpp"
#include "cli/id_syntax.hpp"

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
/// A file id argument, checked as the command line is parsed.
CLI::Option* add_id(CLI::App& app, std::string& into);
/// The --prefix option, checked as the command line is parsed.
CLI::Option* add_prefix(CLI::App& app, std::string& into);
/// A --prefix value that passed add_prefix's check; nullopt when not given.
std::optional<IdPrefix> prefix_from(const std::string& text);
/// An id that passed add_id's check.
std::uint32_t id_from(const std::string& text);

}  // namespace vdat
