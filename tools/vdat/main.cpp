// vdat: look inside a portal data archive from the command line.
//
// The command line is parsed here and nowhere else. Each subcommand lives in
// its own source under commands/ and registers itself (cli/command.hpp):
// its options, and the function that runs it once the whole command line
// has parsed.
//
// A usage error (unknown subcommand or option, missing argument, malformed
// id) is reported as "vdat <command>: <problem>" followed by "see vdat
// <command> --help", and exits with 2.

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "cli/console.hpp"
#include "cli/suggest.hpp"

#ifndef VDAT_VERSION
#error "the build defines VDAT_VERSION"
#endif

namespace vdat {
namespace {

/// A subcommand and what runs it once the whole command line has parsed.
struct Command {
  CLI::App* app;
  CommandRun run;
};

/// CLI11's text of a parse error, in the tool's words where they differ.
std::string problem_of(const CLI::ParseError& error) {
  std::string text = error.what();
  for (const std::string_view cli_words :
       {"The following argument was not expected: ", "The following arguments were not expected: "}) {
    if (text.starts_with(cli_words)) return fmt::format("unexpected argument(s): {}", text.substr(cli_words.size()));
  }
  return text;
}

int run(int argc, char** argv) {
  CLI::App app("Look inside a portal data archive: list, extract, show and verify its files.", "vdat");
  // At most one; none is reported below. Requiring one would make CLI11 say
  // "A subcommand is required" even for a misspelt subcommand.
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", std::string("vdat ") + VDAT_VERSION);
  app.footer(
      "vdat help COMMAND (or vdat COMMAND --help) describes one command.\n"
      "Exit status: 0 success; 1 a bad archive, a bad record, a failed verification or a failed write; 2 a usage "
      "error or a request vdat cannot serve (show of a file no parser reads).");

  std::vector<Command> commands;
  for (const CommandSpec& spec : registered_commands()) {
    CLI::App* cmd = app.add_subcommand(std::string(spec.name), std::string(spec.summary));
    commands.push_back({cmd, spec.define(*cmd)});
  }

  std::vector<std::string> names;
  for (const Command& command : commands) names.push_back(command.app->get_name());
  const auto find = [&](std::string_view name) -> CLI::App* {
    for (const Command& command : commands) {
      if (command.app->get_name() == name) return command.app;
    }
    return nullptr;
  };

  // The first word that is not an option names the command; CLI11 would
  // take an unknown one for a stray argument.
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word.starts_with("-")) continue;
    if (word == "help") {
      if (i + 1 >= argc) return print_out("help", app.help()) ? kExitOk : kExitFailure;
      const std::string_view topic = argv[i + 1];
      if (CLI::App* cmd = find(topic)) return print_out("help", cmd->help("vdat")) ? kExitOk : kExitFailure;
      return usage_error("", not_a_command(topic, names));
    }
    if (find(word) == nullptr) return usage_error("", not_a_command(word, names));
    break;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    const auto parsed = app.get_subcommands();
    return usage_error(parsed.empty() ? "" : parsed.front()->get_name(), problem_of(e));
  }
  for (const Command& command : commands) {
    if (command.app->parsed()) return command.run();
  }
  return usage_error("", fmt::format("a subcommand is required: one of {}", fmt::join(names, ", ")));
}

}  // namespace
}  // namespace vdat

int main(int argc, char** argv) {
  try {
    return vdat::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vdat: %s\n", e.what());
    return vdat::kExitFailure;
  }
}
