// vdat: look inside a portal data archive from the command line.
//
// The command line is parsed here and nowhere else; each subcommand's work
// lives in its own source (info.cpp, ls.cpp, ...). A usage error (unknown
// subcommand or option, missing argument, malformed id) exits with 2.

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "console.hpp"
#include "id_syntax.hpp"

#ifndef VDAT_VERSION
#error "the build defines VDAT_VERSION"
#endif

namespace vdat {
namespace {

const CLI::Validator kIdSyntax(
    [](std::string& text) -> std::string {
      if (parse_id(text)) return {};
      return fmt::format("'{}' is not a file id: write it in hex (0x0E00001E) or decimal (234881054)", text);
    },
    "ID");

const CLI::Validator kPrefixSyntax(
    [](std::string& text) -> std::string {
      if (parse_prefix(text)) return {};
      return fmt::format("'{}' is not an id prefix: give the top byte (0x15) or the top two bytes (0x0E01)", text);
    },
    "PREFIX");

/// A subcommand and what runs it once the whole command line has parsed.
struct Command {
  CLI::App* app;
  std::function<int()> run;
};

/// Text arguments that are converted once parsing has succeeded.
struct Raw {
  std::string archive;
  std::string id;
  std::string prefix;
  std::string directory;
};

CLI::Option* add_archive(CLI::App& app, Raw& raw) {
  return app.add_option("ARCHIVE", raw.archive, "The archive file (portal.dat)")->required();
}

CLI::Option* add_id(CLI::App& app, Raw& raw) {
  return app.add_option("ID", raw.id, "File id, hex (0x0E00001E) or decimal")->required()->check(kIdSyntax);
}

CLI::Option* add_prefix(CLI::App& app, Raw& raw) {
  return app
      .add_option("--prefix", raw.prefix, "Only ids under this prefix: top byte (0x15) or top two bytes (0x0E01)")
      ->check(kPrefixSyntax);
}

std::optional<IdPrefix> prefix_of(const Raw& raw) {
  if (raw.prefix.empty()) return std::nullopt;
  return parse_prefix(raw.prefix);
}

int run(int argc, char** argv) {
  CLI::App app("Look inside a portal data archive: list, extract, show and verify its files.", "vdat");
  // At most one; none is reported below. Requiring one would make CLI11 say
  // "A subcommand is required" even for a misspelt subcommand.
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", std::string("vdat ") + VDAT_VERSION);
  app.footer("Exit status: 0 success, 1 bad archive, bad record or failed verification, 2 usage error.");

  std::vector<Command> commands;
  std::vector<std::unique_ptr<Raw>> raws;
  const auto raw_for = [&]() -> Raw& { return *raws.emplace_back(std::make_unique<Raw>()); };

  {
    auto options = std::make_shared<InfoOptions>();
    Raw& raw = raw_for();
    CLI::App* cmd = app.add_subcommand("info", "Header fields, file counts, stored and expanded sizes, files per type");
    add_archive(*cmd, raw);
    cmd->add_flag("--json", options->json, "Write one JSON object");
    commands.push_back({cmd, [options, &raw] {
                          options->archive = raw.archive;
                          return run_info(*options);
                        }});
  }
  {
    auto options = std::make_shared<LsOptions>();
    Raw& raw = raw_for();
    CLI::App* cmd = app.add_subcommand("ls", "One row per file, sorted by id: id, size, bit_flags, compressed, offset");
    add_archive(*cmd, raw);
    add_prefix(*cmd, raw);
    cmd->add_flag("--json", options->json, "Write a JSON array of rows");
    commands.push_back({cmd, [options, &raw] {
                          options->archive = raw.archive;
                          options->prefix = prefix_of(raw);
                          return run_ls(*options);
                        }});
  }
  {
    auto options = std::make_shared<CatOptions>();
    Raw& raw = raw_for();
    CLI::App* cmd = app.add_subcommand(
        "cat", "Write a file's bytes (expanded when compressed) to standard output; never to a terminal");
    add_archive(*cmd, raw);
    add_id(*cmd, raw);
    commands.push_back({cmd, [options, &raw] {
                          options->archive = raw.archive;
                          options->id = *parse_id(raw.id);
                          return run_cat(*options);
                        }});
  }
  {
    auto options = std::make_shared<ExtractOptions>();
    Raw& raw = raw_for();
    CLI::App* cmd = app.add_subcommand(
        "extract", "Write every file to DIR/0xXXXXXXXX.bin; stops at the first file that cannot be read");
    add_archive(*cmd, raw);
    cmd->add_option("DIR", raw.directory, "Directory to write into (created when missing)")->required();
    add_prefix(*cmd, raw);
    commands.push_back({cmd, [options, &raw] {
                          options->archive = raw.archive;
                          options->directory = raw.directory;
                          options->prefix = prefix_of(raw);
                          return run_extract(*options);
                        }});
  }
  {
    auto options = std::make_shared<ShowOptions>();
    Raw& raw = raw_for();
    CLI::App* cmd = app.add_subcommand("show", "Parse a file with the parser of its type and print the record");
    add_archive(*cmd, raw);
    add_id(*cmd, raw);
    cmd->add_flag("--json", options->json, "Write {\"id\", \"type\", \"record\"} as one JSON object");
    cmd->footer(
        "Types: RenderTexture (top byte 0x15), QualityFilter (top 16 bits 0x0E01), TabooTable (0x0E00001E), "
        "NameFilterTable (0x0E000020), BadData (0x0E00001A).");
    commands.push_back({cmd, [options, &raw] {
                          options->archive = raw.archive;
                          options->id = *parse_id(raw.id);
                          return run_show(*options);
                        }});
  }
  {
    auto options = std::make_shared<VerifyOptions>();
    Raw& raw = raw_for();
    CLI::App* cmd =
        app.add_subcommand("verify", "Read every file, then parse and check every record of the five types; exit 0 only when all pass");
    add_archive(*cmd, raw);
    add_prefix(*cmd, raw);
    cmd->add_flag("--json", options->json, "Write the counts and every failure as one JSON object");
    cmd->add_option("-j,--jobs", options->jobs, "Threads that read and parse (0: one per core)")
        ->check(CLI::Range(0u, 256u));
    commands.push_back({cmd, [options, &raw] {
                          options->archive = raw.archive;
                          options->prefix = prefix_of(raw);
                          return run_verify(*options);
                        }});
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end parsing too, with success.
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  for (const Command& command : commands) {
    if (command.app->parsed()) return command.run();
  }
  fmt::print(stderr, "vdat: a subcommand is required\n\n{}", app.help());
  return kExitUsage;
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
