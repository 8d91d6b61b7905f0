/*
 * Runs the vdat executable as a child process and gathers its exit status or signal and the text
 * it wrote. run_vdat spawns it with each standard stream tied to a file, a pseudo-terminal or a
 * pipe without a reader. The capped runs share run_limited, which forks instead, since a resource
 * limit has to be set in the child and posix_spawn offers no step for that. Both ways wait for the
 * child first and read the captured files afterwards, when the output is complete.
 */
#include "run_vdat.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "support/temp_dir.hpp"

extern char** environ;

#ifndef VDAT_EXECUTABLE
#error "the build defines VDAT_EXECUTABLE"
#endif

namespace vennick::dat::testing {
namespace {

/// The master side of a pseudo-terminal; the child opens the slave by name.
class PseudoTerminal {
 public:
  // O_NOCTTY keeps the terminal from becoming the test program's controlling terminal, and
  // O_CLOEXEC keeps the master side out of the child.
  PseudoTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("cannot create a pseudo-terminal");
    }
    // ptsname may reuse its buffer on the next call, so the name is copied into a string.
    slave_name_ = ::ptsname(master_);
  }
  ~PseudoTerminal() {
    if (master_ >= 0) ::close(master_);
  }
  // A copy would close the same descriptor a second time.
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& slave_name() const { return slave_name_; }

  /// Everything written to the terminal; call once the child has exited
  /// (the read then ends with EIO when the buffer is drained).
  std::string drain() {
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return text;
      }
    }
  }

 private:
  int master_;
  std::string slave_name_;
};

// A file that cannot be opened gives an empty string, not an error.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Waits for the child `pid` and gives its exit status or signal.
VdatRun wait_for(pid_t pid) {
  int wait_status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR means try again.
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  VdatRun run;
  // Exit code 2 gives status 2 and signal 0; a child killed by signal 9 gives status -1 and signal
  // 9.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  run.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  return run;
}

}  // namespace

VdatRun run_vdat(const std::vector<std::string>& args, VdatStreams streams,
                 const std::vector<std::string>& environment) {
  // Holds the capture files, so it must stay in scope until they have been read at the end.
  TempDir capture;
  const std::string out_path = capture.file("stdout").string();
  const std::string err_path =
      streams.stderr_file == nullptr ? capture.file("stderr").string() : std::string(streams.stderr_file);
  std::optional<PseudoTerminal> terminal;
  if (streams.stdout_terminal || streams.stderr_terminal) terminal.emplace();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const auto connect = [&](int fd, bool to_terminal, const std::string& path) {
    if (to_terminal) {
      posix_spawn_file_actions_addopen(&actions, fd, terminal->slave_name().c_str(), O_RDWR | O_NOCTTY, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
  };
  // With /dev/null as the default, the tool meets end of file at once and does not read the test
  // program's own input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                   streams.stdin_file != nullptr ? streams.stdin_file : "/dev/null", O_RDONLY, 0);
  connect(STDOUT_FILENO, streams.stdout_terminal, out_path);
  connect(STDERR_FILENO, streams.stderr_terminal, err_path);
  // A pipe whose read end is closed before the tool starts: its reader has
  // gone, whenever the tool writes.
  std::vector<int> gone_writers;
  for (const auto& [fd, gone] :
       {std::pair{STDOUT_FILENO, streams.stdout_reader_gone}, std::pair{STDERR_FILENO, streams.stderr_reader_gone}}) {
    if (!gone) continue;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ::close(ends[0]);
    // File actions run in the order they were added, so this replaces what connect opened on fd.
    // The duplicate loses close-on-exec and stays open in the tool, while the original write end
    // closes at exec.
    posix_spawn_file_actions_adddup2(&actions, ends[1], fd);
    gone_writers.push_back(ends[1]);
  }

  std::vector<std::string> owned = {VDAT_EXECUTABLE};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of owned, so owned must not grow once they are taken.
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> settings = environment;
  const auto overridden = [&](std::string_view setting) {
    const std::string_view name = setting.substr(0, setting.find('='));
    return std::ranges::any_of(environment, [&](const std::string& mine) {
      // The '=' check compares whole names: TERMINFO=/x in environment leaves an inherited
      // TERM=xterm in place, while TERM=dumb drops it.
      return mine.size() > name.size() && mine.compare(0, name.size(), name) == 0 && mine[name.size()] == '=';
    });
  };
  for (char** inherited = environ; *inherited != nullptr; ++inherited) {
    if (!overridden(*inherited)) settings.emplace_back(*inherited);
  }
  std::vector<char*> envp;
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns an error number and does not set errno; only 0 means there is a child to
  // wait for.
  const int spawned = ::posix_spawn(&pid, VDAT_EXECUTABLE, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child duplicates these descriptors during the spawn, so they can be closed only now.
  // Closing before the check below releases them on a failed start too.
  for (const int writer : gone_writers) ::close(writer);
  if (spawned != 0) throw std::runtime_error("cannot start " VDAT_EXECUTABLE);

  VdatRun run = wait_for(pid);
  // Reading empties the terminal, so it is drained once. When both streams go to it, out and err
  // each get the whole mixed text.
  const std::string terminal_text = terminal ? terminal->drain() : std::string();
  run.out = streams.stdout_terminal ? terminal_text : read_text(out_path);
  // With stderr_file set neither branch applies: the text is in the caller's file and run.err is
  // not filled.
  if (streams.stderr_terminal) {
    run.err = terminal_text;
  } else if (streams.stderr_file == nullptr) {
    run.err = read_text(err_path);
  }
  return run;
}

namespace {

/// Runs vdat with `args`, standard output to `out`, standard error
/// collected, and `resource` limited to `limit` in the child.
VdatRun run_limited(int resource, rlim_t limit, const std::vector<std::string>& args, const std::string& out_path) {
  TempDir capture;
  const std::string err_path = capture.file("stderr").string();
  std::vector<std::string> owned = {VDAT_EXECUTABLE};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  rlimit cap{};
  // Lowering the hard limit as well keeps an unprivileged child from raising its soft limit again.
  cap.rlim_cur = cap.rlim_max = limit;

  // Between fork and exec the child only makes system calls: the test
  // program may have other threads, whose locks it must not need.
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The limit comes last, after the streams are in place, and it survives execve, so it binds
    // the tool. A failed step ends the child with 127, which the caller sees as run.status.
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
        ::dup2(err, STDERR_FILENO) < 0 || ::setrlimit(resource, &cap) != 0) {
      ::_exit(127);
    }
    ::execve(VDAT_EXECUTABLE, argv.data(), environ);
    ::_exit(127);
  }
  VdatRun run = wait_for(pid);
  run.err = read_text(err_path);
  return run;
}

}  // namespace

VdatRun run_vdat_capped(std::uint64_t cap_mib, const std::vector<std::string>& args) {
  // Converts MiB to bytes: 512 becomes 536,870,912. Standard output is discarded, so run.out is
  // not filled.
  return run_limited(RLIMIT_AS, static_cast<rlim_t>(cap_mib) << 20, args, "/dev/null");
}

VdatRun run_vdat_with_file_size_limit(std::uint64_t bytes, const std::vector<std::string>& args,
                                      const std::filesystem::path& out) {
  // The limit holds for each file the child writes, the captured standard error included. Writing
  // past it raises SIGXFSZ, or fails with EFBIG where that signal is ignored; run.out then shows
  // what reached the file.
  VdatRun run = run_limited(RLIMIT_FSIZE, static_cast<rlim_t>(bytes), args, out.string());
  run.out = read_text(out);
  return run;
}

}  // namespace vennick::dat::testing
