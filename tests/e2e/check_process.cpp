/*
 * Starts an executable with a controlled environment, captures its two output streams, and breaks
 * GoogleTest's printed report into failures and stray lines. run_process prepares the argument and
 * environment arrays, forks, then polls both pipes to their end, killing the child if the hang
 * guard runs out, and last collects the exit status. parse_gtest_output works on the captured text
 * alone: it groups lines into failure blocks and hands each to parse_failure_block. The parsing
 * depends on the exact wording GoogleTest prints.
 */
#include "check_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace vennick::dat::e2e {
namespace {

// Far beyond any run of the check on a test archive, even under sanitizers;
// only a hang reaches it.
constexpr auto kHangGuard = std::chrono::minutes(5);

constexpr std::string_view kVariable = "VENNICK_PORTAL_DAT";

// Owns both ends of a pipe. A closed end is held as -1, so closing early and again in the
// destructor is harmless.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_fd(fds_[0]); }
  void close_write() { close_fd(fds_[1]); }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

std::vector<std::string> child_environment(const PortalDatVariable& portal_dat) {
  std::vector<std::string> env;
  for (char** p = environ; *p != nullptr; ++p) {
    const std::string_view entry = *p;
    const std::string_view name = entry.substr(0, entry.find('='));
    // GoogleTest's variables of this process (sharding, filters, output
    // files) must not reach the check's own runner.
    if (name == kVariable || name.starts_with("GTEST_")) continue;
    env.emplace_back(entry);
  }
  // The inherited entry was dropped above, so an empty optional leaves the variable unset and a
  // given value never competes with an old one.
  if (portal_dat.value) env.push_back(std::string(kVariable) + "=" + *portal_dat.value);
  return env;
}

// The array borrows each string's buffer, so the strings must stay alive and unchanged until
// execve; the final null ends the list, as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

/// Reads what is available from `fd` into `sink`; false at end of stream.
bool drain(int fd, std::string& sink) {
  char buffer[4096];
  for (;;) {
    // One successful read per call: the pipe blocks, so a further read could wait here while the
    // other stream fills. Only an interrupted read is repeated.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::string join(const std::vector<std::string>& lines, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

ReportedFailure parse_failure_block(const std::vector<std::string>& lines) {
  ReportedFailure failure;
  if (!lines.empty() && lines[0] == "Failed") {
    failure.form = ReportedFailure::Form::Plain;
    failure.message = join(lines, 1);
    return failure;
  }
  if (!lines.empty() && lines[0] == "Expected equality of these values:") {
    // Two sides, each an expression line ("  expr") and, when the value's
    // text differs from the expression, a value line ("    Which is: v").
    constexpr std::string_view kWhichIs = "    Which is: ";
    // For the block "Expected equality of these values:", "  a", "    Which is: 1", "  2", "why",
    // i goes from 1 to 3 after the first side and to 4 after the second. The values are then 1 and
    // 2, and the message starts at lines[4], "why".
    std::size_t i = 1;
    for (int side = 0; side < 2 && i < lines.size(); ++side) {
      std::string value = lines[i].starts_with("  ") ? lines[i].substr(2) : lines[i];
      ++i;
      if (i < lines.size() && lines[i].starts_with(kWhichIs)) value = lines[i++].substr(kWhichIs.size());
      failure.values.push_back(std::move(value));
    }
    failure.form = ReportedFailure::Form::Equality;
    failure.message = join(lines, i);
    return failure;
  }
  failure.message = join(lines, 0);
  return failure;
}

bool is_failure_header(std::string_view line) { return line.ends_with(": Failure"); }

/// Lines GoogleTest writes around the cases: "[ RUN      ] ...", blank
/// lines, "Note: Google Test filter = ...", " 1 FAILED TEST".
bool is_frame_line(std::string_view line) {
  return line.empty() || line.starts_with("[") || line.starts_with("Note: Google Test ") ||
         (line.starts_with(" ") && line.find(" FAILED TEST") != line.npos);
}

}  // namespace

ProcessResult run_process(const std::filesystem::path& executable, const std::vector<std::string>& args,
                          const PortalDatVariable& portal_dat) {
  std::vector<std::string> argv_strings = {executable.string()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = child_environment(portal_dat);
  // Built before fork: the child only calls async-signal-safe functions.
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);

  Pipe out;
  Pipe err;
  // An empty standard input keeps the child from waiting for someone to type.
  const int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    if (null_input >= 0) ::dup2(null_input, STDIN_FILENO);
    ::dup2(out.write_end(), STDOUT_FILENO);
    ::dup2(err.write_end(), STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (null_input >= 0) ::close(null_input);
  // End of stream comes only when no write end is open, so the parent must close its own before
  // reading.
  out.close_write();
  err.close_write();

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  // Both streams are watched together: a child blocked on one full pipe would never finish the
  // other.
  pollfd fds[2] = {{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  while (open_streams > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The timed_out flag makes the kill happen once; the loop then goes on to collect what is left
    // in the pipes.
    if (left.count() <= 0 && !result.timed_out) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
    }
    const int ready = ::poll(fds, 2, result.timed_out ? 1000 : static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is reported without being asked for, so any nonzero revents goes to drain, which
      // finds the end of the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!drain(fds[i].fd, *sinks[i])) {
        // poll skips negative descriptors, so the finished stream no longer wakes it.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    // 127 is also the status the child gives itself when execve fails.
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

ProcessResult run_check(const PortalDatVariable& portal_dat) {
  return run_process(VENNICK_CHECK_EXECUTABLE, {}, portal_dat);
}

// Empty lines inside the text are kept: "a\n\nb" gives a, an empty line and b. Empty text gives no
// lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void PrintTo(const ReportedFailure& failure, std::ostream* os) {
  static constexpr const char* kForms[] = {"Plain", "Equality", "Other"};
  *os << kForms[static_cast<int>(failure.form)] << " {";
  for (const std::string& value : failure.values) *os << " value: " << value << ";";
  *os << " message: " << failure.message << " }";
}

GtestReport parse_gtest_output(const std::string& out) {
  GtestReport report;
  std::vector<std::string> block;
  bool in_block = false;
  auto close_block = [&] {
    if (in_block) report.failures.push_back(parse_failure_block(block));
    block.clear();
    in_block = false;
  };
  for (const std::string& line : split_lines(out)) {
    if (is_failure_header(line)) {
      close_block();
      // The header line itself is not stored, so the source position it carries does not reach the
      // failure.
      in_block = true;
    } else if (in_block && !line.starts_with("[")) {
      block.push_back(line);
    } else {
      close_block();
      if (!is_frame_line(line)) report.foreign_lines.push_back(line);
    }
  }
  // The output may end inside a block, which no later line would close.
  close_block();
  return report;
}

}  // namespace vennick::dat::e2e
