#include "cli/command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace vdat {
namespace {

// Filled while static constants initialise, before main(); a function-local
// static is constructed on first use, whichever source registers first.
std::vector<CommandDefinition>& registry() {
  static std::vector<CommandDefinition> commands;
  return commands;
}

}  // namespace

bool register_command(CommandDefinition definition) {
  registry().push_back(std::move(definition));
  return true;
}

std::vector<CommandDefinition> registered_commands() {
  std::vector<CommandDefinition> commands = registry();
  std::ranges::stable_sort(commands, {}, &CommandDefinition::order);
  return commands;
}

const CommandDefinition* find_registered_command(std::string_view name) {
  for (const CommandDefinition& command : registry()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string braced(const std::vector<std::string>& words) { return fmt::format("{{{}}}", fmt::join(words, ",")); }

CLI::Option* add_archive(CLI::App& app, std::string& into) {
  return app.add_option("ARCHIVE", into, "The archive file (portal.dat)")->required()->type_name("FILE");
}

}  // namespace vdat
