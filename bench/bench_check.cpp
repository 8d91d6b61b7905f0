// The check executable end to end on the many-file archive (start, open,
// five sections, table, exit), wall time; beside the same executable started
// with a filter that runs no case, which is the cost of starting the process
// and its test runner.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench_archives.hpp"
#include "bench_support.hpp"

extern char** environ;

namespace vennick::dat::bench {
namespace {

constexpr std::string_view kArchiveVariable = "VENNICK_PORTAL_DAT";

/// Runs the check with the archive variable set, its standard error kept in
/// `stderr_path`. Returns an empty string on exit status 0, else what went wrong.
std::string run_check(const std::vector<std::string>& extra_args, const std::filesystem::path& stderr_path) {
  const std::string executable = bench_paths().check_executable.string();
  std::vector<std::string> args = {executable};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    if (!entry.starts_with(std::string(kArchiveVariable) + "=")) env_strings.emplace_back(entry);
  }
  env_strings.push_back(std::string(kArchiveVariable) + "=" + (bench_paths().data_dir / kManyFileArchiveName).string());
  std::vector<char*> envp;
  for (std::string& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return "cannot start " + executable + ": " + std::strerror(spawned);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "cannot wait for the check";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::ifstream in(stderr_path);
  std::stringstream text;
  text << in.rdbuf();
  return "the check failed; its standard error:\n" + text.str();
}

void check_run(benchmark::State& state, std::vector<std::string> extra_args) {
  if (bench_paths().check_executable.empty()) return state.SkipWithError("no check executable given (--check=PATH)");
  const std::filesystem::path stderr_path = bench_paths().data_dir / "check.stderr";
  for (auto _ : state) {
    if (const std::string error = run_check(extra_args, stderr_path); !error.empty()) {
      return state.SkipWithError(error.c_str());
    }
  }
}

}  // namespace

void register_check_benchmarks() {
  benchmark::RegisterBenchmark(std::string(names::kCheck).c_str(), check_run, std::vector<std::string>{})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(std::string(names::kCheckFloor).c_str(), check_run,
                               std::vector<std::string>{"--gtest_filter=-*"})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace vennick::dat::bench
