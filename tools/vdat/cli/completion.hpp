#pragma once
/// The bash completion script, written from the parsed-command-line model
/// itself (every command and option as CLI11 knows them), so that it cannot
/// fall behind the commands. The build writes it with `vdat
/// --bash-completion` and installs it.

#include <CLI/CLI.hpp>
#include <string>

namespace vdat {

/// A bash script defining completion for `vdat`: the commands (and `help`'s
/// topics) as the first word, each command's options after it, nothing
/// after an option that takes a value, file names elsewhere.
std::string bash_completion(const CLI::App& app);

}  // namespace vdat
