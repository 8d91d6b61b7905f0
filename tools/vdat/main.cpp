// vdat: look inside a portal data archive from the command line.
//
// The command line is parsed here and nowhere else. Each subcommand lives in
// its own source under commands/ and registers itself (cli/command.hpp):
// its options, and the function that runs it once the whole command line
// has parsed.
//
// `--help-all` prints every command's help (the build makes the manual page
// of it with help2man); the hidden `--bash-completion` prints the completion
// script written from the same commands and options (cli/completion.hpp).
//
// A usage error (unknown subcommand or option, missing argument, malformed
// id) is reported as "vdat <command>: <problem>" followed by "see vdat
// <command> --help", and exits with 2. Whatever a command throws (running
// out of memory above all) is reported as "vdat <command>: ..." and exits
// with the command's trouble status.
//
// SIGXFSZ is ignored from the start, so that a file-size limit is a failed
// write, reported in the command's "cannot write" words. So is SIGPIPE: a
// closed standard error then loses messages without ending the run, and a
// closed standard output ends it by SIGPIPE at the write that finds it
// closed (cli/console.hpp), whenever the reader left.

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <ranges>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "cli/completion.hpp"
#include "cli/console.hpp"
#include "cli/suggest.hpp"
#include "output/signal_cleanup.hpp"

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

/// The option of `app` spelt `name` ("--json", "-j"), or null.
const CLI::Option* option_named(const CLI::App& app, std::string_view name) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->check_name(std::string(name))) return option;
  }
  return nullptr;
}

/// Every visible option name of `app`, as typed.
std::vector<std::string> option_spellings(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional() || option->get_group().empty()) continue;
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

/// The words CLI11 did not expect (it lists them last first).
std::vector<std::string> unexpected_words(std::string_view listed) {
  std::vector<std::string> words;
  for (const auto word : std::views::split(listed, ' ')) words.emplace_back(word.begin(), word.end());
  std::ranges::reverse(words);
  return words;
}

/// CLI11's text of a parse error, said in the tool's words; `app` is the
/// command being parsed (vdat itself when none is).
std::string problem_of(const CLI::ParseError& error, const CLI::App& app) {
  const std::string text = error.what();
  const auto after = [&](std::string_view lead) { return std::string_view(text).substr(lead.size()); };
  for (const std::string_view cli_words :
       {"The following argument was not expected: ", "The following arguments were not expected: "}) {
    if (!text.starts_with(cli_words)) continue;
    const std::vector<std::string> words = unexpected_words(after(cli_words));
    for (const std::string& word : words) {
      if (!word.starts_with("-") || word == "-") continue;
      const std::string name = word.substr(0, word.find('='));
      std::string problem = fmt::format("'{}' is not an option of vdat{}{}", shown(name), app.get_parent() ? " " : "",
                                        app.get_parent() ? app.get_name() : "");
      if (const auto closest = closest_name(name, option_spellings(app))) {
        problem += fmt::format("; did you mean '{}'?", *closest);
      }
      return problem;
    }
    return fmt::format("unexpected argument(s): {}", fmt::join(words, " "));
  }
  // "Could not convert: --json = maybe": a value given to a flag, or one
  // the option's type cannot hold.
  if (constexpr std::string_view lead = "Could not convert: "; text.starts_with(lead)) {
    const std::string_view rest = after(lead);
    const std::size_t equals = rest.find(" = ");
    if (equals != std::string_view::npos) {
      const std::string_view name = rest.substr(0, equals);
      const std::string_view value = rest.substr(equals + 3);
      const CLI::Option* option = option_named(app, name);
      if (option != nullptr && option->get_expected_max() == 0) {
        return fmt::format("{} takes no value: give it alone, not as {}={}", name, name, shown(value));
      }
      return fmt::format("'{}' is not a value {} takes", shown(value), name);
    }
  }
  if (const std::size_t at = text.find(": too many inputs for a flag"); at != std::string::npos) {
    return fmt::format("{} takes no value: give it alone", text.substr(0, at));
  }
  // "--html: At Most 1 required but received 2"
  if (const std::size_t at = text.find(": At Most 1 required"); at != std::string::npos) {
    return fmt::format("{} is given more than once: give it once", text.substr(0, at));
  }
  // "--jobs: 1 required UINT missing"
  if (const std::size_t at = text.find(" required "); at != std::string::npos && text.ends_with(" missing")) {
    const std::size_t colon = text.find(": ");
    if (colon != std::string::npos && colon < at) return fmt::format("{} needs a value", text.substr(0, colon));
  }
  // "--json excludes --quiet"
  if (const std::size_t at = text.find(" excludes "); at != std::string::npos) {
    return fmt::format("{} and {} cannot be given together", text.substr(0, at), text.substr(at + 10));
  }
  // "--jobs: Value many not in range 0 to 256"
  if (const std::size_t at = text.find(": Value "); at != std::string::npos) {
    const std::size_t range = text.find(" not in range ", at);
    if (range != std::string::npos) {
      return fmt::format("{}: '{}' is not a whole number from {}", text.substr(0, at),
                         shown(std::string_view(text).substr(at + 8, range - at - 8)),
                         std::string_view(text).substr(range + 14));
    }
  }
  return text;
}

int run(int argc, char** argv) {
  const std::vector<CommandDefinition> definitions = registered_commands();
  std::vector<std::string> names;
  for (const CommandDefinition& definition : definitions) names.emplace_back(definition.name);

  // The description names every command, from the registry, so that it
  // cannot leave one out.
  CLI::App app(fmt::format("Look inside portal data archives with one of the commands {}.", fmt::join(names, ", ")),
               "vdat");
  // At most one; none is reported below. Requiring one would make CLI11 say
  // "A subcommand is required" even for a misspelt subcommand.
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", std::string("vdat ") + VDAT_VERSION);
  bool bash_completion_wanted = false;
  app.add_flag("--bash-completion", bash_completion_wanted, "Print the bash completion script")->group("");
  app.footer(
      "vdat help COMMAND (or vdat COMMAND --help) describes one command.\n"
      "Exit status: 0 success; 1 a bad archive, a bad record, a failed verification, a failed write or out of "
      "memory; 2 a usage error or a request vdat cannot serve (show of a file no parser reads). vdat diff: 0 the "
      "same, 1 different, 2 trouble (out of memory included).");

  std::vector<Command> commands;
  for (const CommandDefinition& definition : definitions) {
    CLI::App* cmd = app.add_subcommand(std::string(definition.name), std::string(definition.summary));
    commands.push_back({cmd, definition.define(*cmd)});
  }
  // `help` is parsed below, before CLI11 sees the command line; it is a
  // subcommand too, so that it is listed, has help of its own and completes.
  CLI::App* help = app.add_subcommand("help", "Describe vdat, or one command: vdat help COMMAND");
  std::string topic;
  help->add_option("COMMAND", topic, "The command to describe");
  help->footer("Exit status: 0 the help was written; 1 it could not be written; 2 COMMAND is not a vdat command.");
  bool help_all_wanted = false;
  app.add_flag("--help-all", help_all_wanted, "Print this help, then every command's (the manual page is made of it)");

  const auto find = [&](std::string_view name) -> CLI::App* {
    for (const Command& command : commands) {
      if (command.app->get_name() == name) return command.app;
    }
    return name == "help" ? help : nullptr;
  };

  // The first word that is not an option names the command; CLI11 would
  // take an unknown one for a stray argument.
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word.starts_with("-")) continue;
    if (word == "help") {
      if (i + 1 >= argc) return print_out("help", app.help()) ? kExitOk : kExitFailure;
      const std::string_view asked = argv[i + 1];
      if (asked.starts_with("-")) break;  // `vdat help --help`, or an unknown option: CLI11's
      if (CLI::App* cmd = find(asked)) return print_out("help", cmd->help("vdat")) ? kExitOk : kExitFailure;
      return usage_error("", not_a_command(asked, names));
    }
    if (find(word) == nullptr) return usage_error("", not_a_command(word, names));
    break;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    const auto parsed = app.get_subcommands();
    return usage_error(parsed.empty() ? "" : parsed.front()->get_name(),
                       problem_of(e, parsed.empty() ? app : *parsed.front()));
  }
  if (help_all_wanted) {
    std::string text = app.help();
    // Each command under a heading of its own, its help indented beneath
    // (help2man makes the headings sections of the manual page).
    for (const CLI::App* cmd : app.get_subcommands({})) {
      text += fmt::format("\nvdat {}:\n", cmd->get_name());
      const std::string help_text = cmd->help("vdat");
      for (const auto line : std::views::split(std::string_view(help_text), '\n')) {
        const std::string_view content(line.begin(), line.end());
        text += content.empty() ? "\n" : fmt::format("  {}\n", content);
        // A blank line after the summary keeps the usage line apart from it.
        if (content == cmd->get_description()) text += "\n";
      }
    }
    return print_out("--help-all", text) ? kExitOk : kExitFailure;
  }
  if (bash_completion_wanted) return print_out("--bash-completion", bash_completion(app)) ? kExitOk : kExitFailure;
  for (const Command& command : commands) {
    if (command.app->parsed()) return command.run();
  }
  if (help->parsed()) return print_out("help", app.help()) ? kExitOk : kExitFailure;
  return usage_error("", fmt::format("a subcommand is required: one of {}", fmt::join(names, ", ")));
}

}  // namespace
}  // namespace vdat

namespace vdat {
namespace {

/// Ends a run that threw (out of memory above all): a message naming the
/// command and the command's trouble status, found without allocating. The
/// command is the first word that is not an option, as run() takes it.
int fail_with(int argc, char** argv, std::string_view problem) noexcept {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word.starts_with("-")) continue;
    if (const CommandDefinition* command = find_registered_command(word)) {
      report_without_allocating(command->name, problem);
      return command->trouble_status;
    }
    break;
  }
  write_message("vdat: ");
  write_message(problem);
  write_message("\n");
  return kExitFailure;
}

}  // namespace
}  // namespace vdat

int main(int argc, char** argv) {
  // A file-size limit (ulimit -f) then fails the write with EFBIG, which each
  // command reports as it reports a full disk ("cannot write ..."), leaving
  // no partial file, rather than killing the process mid-write.
  ::signal(SIGXFSZ, SIG_IGN);
  // A reader that closes standard error early costs messages, not the run;
  // one that closes standard output ends it by SIGPIPE (write_stdout).
  ::signal(SIGPIPE, SIG_IGN);
  // SIGINT, SIGTERM and SIGHUP remove the temporary names of files being
  // written before they end the process (output/signal_cleanup.hpp).
  vdat::remove_registered_names_on_signal();
  // Whatever a command throws ends it with its trouble status, never an abort.
  try {
    return vdat::run(argc, argv);
  } catch (const std::bad_alloc&) {
    return vdat::fail_with(argc, argv, "out of memory");
  } catch (const std::length_error&) {
    return vdat::fail_with(argc, argv, "out of memory");
  } catch (const std::exception& e) {
    return vdat::fail_with(argc, argv, e.what());
  } catch (...) {
    return vdat::fail_with(argc, argv, "an unexpected error");
  }
}
