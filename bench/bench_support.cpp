/*
 * Holds the state the benchmarks share and the helpers they run on. Paths, opened archives and
 * figures each live in a function-local static, created on first use and kept until the program
 * ends. Changes to them take no lock, so calls that may add an entry must not overlap between
 * threads. run_process() starts a program, waits for it and reports failure as text.
 */
#include "bench_support.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vennick::dat::bench {

BenchPaths& bench_paths() {
  static BenchPaths paths;
  return paths;
}

std::expected<const DatDatabase*, std::string> shared_archive(std::string_view name) {
  // Map nodes stay in place as others are added, so pointers handed out earlier remain valid. A
  // failed open is not stored, and the next call tries again.
  static std::map<std::string, DatDatabase, std::less<>> open_archives;
  if (const auto it = open_archives.find(name); it != open_archives.end()) return &it->second;
  auto db = DatDatabase::open(bench_paths().data_dir / name);
  if (!db) return std::unexpected(fmt::format("cannot open {}: {}", name, db.error().message()));
  return &open_archives.emplace(std::string(name), std::move(*db)).first->second;
}

void warm_page_cache(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  static std::array<char, 1 << 20> sink;
  // The last, short read sets the fail bit yet delivers bytes, hence the gcount() test. A file of
  // 2.5 MiB takes two full reads, one of half a MiB, and a fourth that gets nothing and ends the
  // loop.
  while (in.read(sink.data(), sink.size()) || in.gcount() > 0) {
  }
}

std::map<std::string, Figure, std::less<>>& figures() {
  static std::map<std::string, Figure, std::less<>> all;
  return all;
}

std::string run_process(const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& environment,
                        const std::filesystem::path& stderr_path, int expected_status) {
  std::vector<std::string> arg_strings = args;
  std::vector<char*> argv;
  for (std::string& arg : arg_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    // The "=" makes the whole name match: replacing PATH must not drop an inherited PATH_EXTRA.
    const bool replaced =
        std::ranges::any_of(environment, [&](const auto& variable) { return entry.starts_with(variable.first + "="); });
    if (!replaced) env_strings.emplace_back(entry);
  }
  for (const auto& [name, value] : environment) env_strings.push_back(name + "=" + value);
  // Pointers are taken only once the list is complete, because growing the vector could move the
  // strings.
  std::vector<char*> envp;
  for (std::string& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args.front().c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (spawned != 0) return "cannot start " + args.front() + ": " + std::strerror(spawned);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "cannot wait for " + args.front();
  }
  // A child killed by a signal fails this test as well, whatever status was expected.
  if (WIFEXITED(status) && WEXITSTATUS(status) == expected_status) return {};
  std::ifstream in(stderr_path);
  std::stringstream text;
  text << in.rdbuf();
  return args.front() + " did not exit with " + std::to_string(expected_status) + "; its standard error:\n" +
         text.str();
}

std::vector<std::uint32_t> ids_in_storage_order(const DatDatabase& db) {
  // Pairs sort by offset first and by id on a tie: offsets 512 for id 7 and 256 for id 9 give the
  // order 9, 7.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_offset;
  by_offset.reserve(db.files().size());
  for (const auto& [id, entry] : db.files()) by_offset.emplace_back(entry.offset, id);
  std::sort(by_offset.begin(), by_offset.end());
  std::vector<std::uint32_t> ids;
  ids.reserve(by_offset.size());
  for (const auto& [offset, id] : by_offset) ids.push_back(id);
  return ids;
}

namespace names {
std::string parse_unpack(std::string_view record) { return fmt::format("parse/{}/unpack", record); }
std::string parse_copy(std::string_view record) { return fmt::format("parse/{}/copy_bytes", record); }
}  // namespace names

}  // namespace vennick::dat::bench
