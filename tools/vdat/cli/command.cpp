#include "cli/command.hpp"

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

const CLI::Validator kIdSyntax(
    [](std::string& text) -> std::string {
      auto id = parse_id(text);
      return id ? std::string() : id.error();
    },
    "ID");

const CLI::Validator kPrefixSyntax(
    [](std::string& text) -> std::string {
      auto prefix = parse_prefix(text);
      return prefix ? std::string() : prefix.error();
    },
    "PREFIX");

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

CLI::Option* add_archive(CLI::App& app, std::string& into) {
  return app.add_option("ARCHIVE", into, "The archive file (portal.dat)")->required();
}

CLI::Option* add_id(CLI::App& app, std::string& into) {
  return app.add_option("ID", into, "File id, hex (0x0E00001E) or decimal")->required()->check(kIdSyntax);
}

CLI::Option* add_prefix(CLI::App& app, std::string& into) {
  return app
      .add_option("--prefix", into, "Only ids under this prefix, in hex: top byte (0x15) or top two bytes (0x0E01)")
      ->check(kPrefixSyntax);
}

std::optional<IdPrefix> prefix_from(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return *parse_prefix(text);
}

std::uint32_t id_from(const std::string& text) { return *parse_id(text); }

}  // namespace vdat
