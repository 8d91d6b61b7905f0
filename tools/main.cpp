// vdat: look inside a portal data archive from the command line.
//
// The command line is parsed here and nowhere else; each subcommand's work
// lives in its own source (info.cpp, ls.cpp, ...). A subcommand is added
// with one registration block in run() below: its CLI11 app, its options,
// and the function that runs it once the whole command line has parsed.
//
// A usage error (unknown subcommand or option, missing argument, malformed
// id) is reported as "vdat <command>: <problem>" followed by "see vdat
// <command> --help", and exits with 2.

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "console.hpp"
#include "id_syntax.hpp"
#include "vennick/dat/record.hpp"

#ifndef VDAT_VERSION
#error "the build defines VDAT_VERSION"
#endif

namespace vdat {
namespace {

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

/// A subcommand and what runs it once the whole command line has parsed.
struct Command {
  // Not owned: the top-level CLI::App in run owns its subcommands, so this pointer is good only
  // while that object lives.
  CLI::App* app;
  // Returns the exit status of the process. It reads the bound options, so it must not be called
  // before app.parse has filled them.
  std::function<int()> run;
};

/// Text arguments that are converted once parsing has succeeded.
struct Raw {
  // CLI11 keeps references to these strings and writes to them during parsing, so a Raw must not
  // move or die between its registration and the call of the command.
  std::string archive;
  std::string id;
  std::string prefix;
  std::string directory;
};

CLI::Option* add_archive(CLI::App& app, Raw& raw) {
  return app.add_option("ARCHIVE", raw.archive, "The archive file (portal.dat)")->required();
}

CLI::Option* add_id(CLI::App& app, Raw& raw) {
  // The check runs during parsing, which is what lets the cat and show callbacks dereference
  // parse_id without testing it again.
  return app.add_option("ID", raw.id, "File id, hex (0x0E00001E) or decimal")->required()->check(kIdSyntax);
}

CLI::Option* add_prefix(CLI::App& app, Raw& raw) {
  return app
      .add_option("--prefix", raw.prefix, "Only ids under this prefix, in hex: top byte (0x15) or top two bytes (0x0E01)")
      ->check(kPrefixSyntax);
}

/// "Types: RenderTexture (top byte 0x15), ..., BadData (0x0E00001A). "
std::string record_types_footer() {
  std::string text = "Types: ";
  for (const vennick::dat::RecordTypeInfo& info : vennick::dat::kRecordTypes) {
    // The separator goes before each entry but the first, which is recognised by its address in
    // the table.
    if (&info != &vennick::dat::kRecordTypes.front()) text += ", ";
    text += fmt::format("{} ({})", info.name, info.id_rule);
  }
  return text + ". ";
}

std::optional<IdPrefix> prefix_of(const Raw& raw) {
  // An empty string stands for an option that was not given; the validator has already refused an
  // empty value typed by the user.
  if (raw.prefix.empty()) return std::nullopt;
  // Dereferenced untested because kPrefixSyntax ran the same parser during parsing; a caller with
  // unchecked text must test the result first.
  return *parse_prefix(raw.prefix);
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 0x7F can have.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

/// Edits (insertions, deletions, substitutions) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the edit-distance table is enough: after round i, row[j] is the distance between
  // the first i characters of a and the first j of b.
  std::vector<std::size_t> row(b.size() + 1);
  // Before any of a is used, reaching the first j characters of b takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous round's row[j - 1], which the loop below overwrites before it is needed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The cheapest of deleting from a, inserting from b, and substituting, which is free when
      // the characters match. At this point row[j] is still the previous round's value and row[j -
      // 1] already this round's.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

/// The command closest to a misspelt one, when one is close enough to be
/// what was meant (case ignored, at most two edits, fewer than half the word).
std::optional<std::string> closest_command(std::string_view word, const std::vector<std::string>& names) {
  const std::string wanted = lowercase(word);
  std::optional<std::string> best;
  // One more than the two edits allowed, since the test below is strict. That also makes the
  // earliest registered name win a tie.
  std::size_t best_distance = 3;
  for (const std::string& name : names) {
    const std::size_t distance = edit_distance(wanted, name);
    // The second condition keeps short words from matching almost anything. "vefiry" is two edits
    // from "verify" and 4 < 6, so it is suggested; "la" is one edit from "ls", but 2 < 2 fails.
    if (distance < best_distance && distance * 2 < std::max(name.size(), wanted.size())) {
      best = name;
      best_distance = distance;
    }
  }
  return best;
}

/// "'INFO' is not a vdat command; did you mean 'info'?" or the list.
std::string not_a_command(std::string_view word, const std::vector<std::string>& names) {
  std::string text = fmt::format("'{}' is not a vdat command", shown(word));
  if (const auto closest = closest_command(word, names)) return text + fmt::format("; did you mean '{}'?", *closest);
  return text + fmt::format("; the commands are {}", fmt::join(names, ", "));
}

/// CLI11's text of a parse error, in the tool's words where they differ.
std::string problem_of(const CLI::ParseError& error) {
  std::string text = error.what();
  // Only these two openings, singular and plural, are replaced; the arguments after them are kept.
  // The match is on CLI11's exact wording, so if that changes, its own text is shown instead.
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
  // Held by pointer so that each Raw keeps its address while the vector grows; options and
  // callbacks refer to it until run returns.
  std::vector<std::unique_ptr<Raw>> raws;
  const auto raw_for = [&]() -> Raw& { return *raws.emplace_back(std::make_unique<Raw>()); };

  {
    // Shared, because the flag below binds to a field of this object and the callback's copy must
    // keep it alive after this block ends. A unique_ptr would not do, as std::function needs a
    // copyable callable.
    auto options = std::make_shared<InfoOptions>();
    Raw& raw = raw_for();
    CLI::App* cmd = app.add_subcommand("info", "Header fields, file counts, stored and expanded sizes, files per type");
    add_archive(*cmd, raw);
    cmd->add_flag("--json", options->json, "Write one JSON object");
    cmd->footer("Warns on standard error when the archive holds no files although the file is larger than its "
                "header, and when the file is shorter than the header's file_size.");
    // Capturing raw by reference refers to the Raw held in raws, not to the local name, so it
    // stays good after the block. The strings are copied over only now, when parsing has filled
    // them.
    commands.push_back({cmd, [options, &raw] {
                          options->archive = raw.archive;
                          return run_info(*options);
                        }});
  }
  {
    auto options = std::make_shared<LsOptions>();
    Raw& raw = raw_for();
    CLI::App* cmd = app.add_subcommand(
        "ls", "One row per file, sorted by id: id, stored and expanded size, bit_flags, compressed, offset");
    add_archive(*cmd, raw);
    add_prefix(*cmd, raw);
    cmd->add_flag("--json", options->json, "Write a JSON array of rows");
    cmd->add_flag("--no-header", options->no_header, "Leave out the line of column names (for scripts)");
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
        "extract", "Write every file to DIR/0xXXXXXXXX.bin, whole files only; stops at the first that fails");
    add_archive(*cmd, raw);
    cmd->add_option("DIR", raw.directory, "Directory to write into (created when missing)")->required();
    add_prefix(*cmd, raw);
    cmd->footer("Each file is written under a temporary name in DIR and renamed into place when whole; a name "
                "already in DIR is replaced, never written through.");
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
    // The list of types is built from kRecordTypes, so the help follows that table when an entry
    // is added.
    cmd->footer(record_types_footer() + "A file of no such type exits with 2.");
    commands.push_back({cmd, [options, &raw] {
                          options->archive = raw.archive;
                          options->id = *parse_id(raw.id);
                          return run_show(*options);
                        }});
  }
  {
    auto options = std::make_shared<VerifyOptions>();
    Raw& raw = raw_for();
    CLI::App* cmd = app.add_subcommand(
        "verify", "Read every file, then parse and check every record of the five types; exit 0 only when all pass");
    add_archive(*cmd, raw);
    add_prefix(*cmd, raw);
    cmd->add_flag("--json", options->json, "Write the counts and every failure as one JSON object");
    // A number outside 0 to 256 is a parse error and so exits with 2; 0 passes through to
    // run_verify unchanged.
    cmd->add_option("-j,--jobs", options->jobs, "Threads that read and parse (0: one per core)")
        ->check(CLI::Range(0u, 256u));
    commands.push_back({cmd, [options, &raw] {
                          options->archive = raw.archive;
                          options->prefix = prefix_of(raw);
                          return run_verify(*options);
                        }});
  }
  {
    auto options = std::make_shared<DiffOptions>();
    // Raw has room for one archive only, so the two paths get their own shared pair, kept alive by
    // the callback. The Raw of this command carries just the prefix.
    auto archives = std::make_shared<std::pair<std::string, std::string>>();
    Raw& raw = raw_for();
    CLI::App* cmd = app.add_subcommand(
        "diff", "What changed between two versions of an archive: files added, removed, changed, re-stamped");
    cmd->add_option("OLD", archives->first, "The older archive")->required();
    cmd->add_option("NEW", archives->second, "The newer archive")->required();
    add_prefix(*cmd, raw);
    cmd->add_flag("--records", options->records, "Under each changed record of the five types, the fields that differ");
    cmd->add_flag("--json", options->json, "Write every difference and the counts as one JSON object");
    cmd->add_option("-j,--jobs", options->jobs, "Threads that read and compare (0: one per core)")
        ->check(CLI::Range(0u, 256u));
    // Exit statuses differ from the general ones in the main footer: here 1 means that the
    // archives differ, and an archive or file that cannot be read gives 2.
    cmd->footer(
        "One line per id that differs, in ascending id order: A added, D removed, M changed bytes, m same bytes but "
        "other bit_flags, timestamp or version, ! unreadable; then the count of each class.\n"
        "Exit status: 0 the archives hold the same files with the same bytes and fields, 1 they differ, 2 usage "
        "error, an archive that cannot be opened, or a file that cannot be read.");
    commands.push_back({cmd, [options, archives, &raw] {
                          options->old_archive = archives->first;
                          options->new_archive = archives->second;
                          options->prefix = prefix_of(raw);
                          return run_diff(*options);
                        }});
  }

  std::vector<std::string> names;
  // Names keep the order of registration, which is the order in which the error messages list
  // them.
  for (const Command& command : commands) names.push_back(command.app->get_name());
  // An exact, case-sensitive lookup; nullptr means that no such command is registered, and the
  // caller then words the error with not_a_command.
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
    // The top-level options, help and version, take no value, so the first word without a dash is
    // taken as the command.
    if (word.starts_with("-")) continue;
    if (word == "help") {
      // Help is answered here, before CLI11 parses anything, because "help" is not a registered
      // subcommand. Without a topic it prints the general help.
      if (i + 1 >= argc) return print_out("help", app.help()) ? kExitOk : kExitFailure;
      const std::string_view topic = argv[i + 1];
      if (CLI::App* cmd = find(topic)) return print_out("help", cmd->help("vdat")) ? kExitOk : kExitFailure;
      return usage_error("", not_a_command(topic, names));
    }
    if (find(word) == nullptr) return usage_error("", not_a_command(word, names));
    // Only the first word is checked; whatever follows a known command is left to CLI11.
    break;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help and version requests arrive as exceptions derived from ParseError, so these handlers
    // must stand before the general one or they would be reported as usage errors. app.exit prints
    // the text and returns the status.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // A subcommand that CLI11 had already entered when the error arose is listed here, so the
    // message can name it; otherwise the error belongs to the top level.
    const auto parsed = app.get_subcommands();
    return usage_error(parsed.empty() ? "" : parsed.front()->get_name(), problem_of(e));
  }
  // At most one subcommand can have parsed, since require_subcommand(0, 1) makes a second one an
  // error.
  for (const Command& command : commands) {
    if (command.app->parsed()) return command.run();
  }
  // Reached when no subcommand was given, as with a bare "vdat".
  return usage_error("", fmt::format("a subcommand is required: one of {}", fmt::join(names, ", ")));
}

}  // namespace
}  // namespace vdat

// Last stop for exceptions. Parse errors are already turned into statuses inside run, so what
// arrives here comes from elsewhere, such as std::bad_alloc while a command works, and ends with a
// message and kExitFailure rather than std::terminate.
int main(int argc, char** argv) {
  try {
    return vdat::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vdat: %s\n", e.what());
    return vdat::kExitFailure;
  }
}
