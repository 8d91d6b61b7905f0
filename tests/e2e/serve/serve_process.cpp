/*
 * Runs a vdat executable as a child process with its standard output on a pipe, then collects its
 * exit status. A server's constructor blocks until the first output line or end of file, so its
 * port is known before a client is made; its standard error goes to a temporary file that can be
 * read back later. A one-shot run instead drains the pipe to its end and then reaps the child.
 */
#include "serve_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vennick::dat::testing {

namespace {

int spawn(const std::string& executable, const std::vector<std::string>& args, int out_fd, const char* err_path) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copy, so the child keeps descriptor 1 while both original
  // pipe ends, opened with O_CLOEXEC, vanish at exec.
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start vdat");
  return pid;
}

int wait_status(int pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

ServeProcess::ServeProcess(const std::vector<std::string>& args, const std::string& executable) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  char name[] = "/tmp/vdat-serve-err-XXXXXX";
  const int err_fd = mkstemp(name);
  if (err_fd < 0) throw std::runtime_error("mkstemp");
  close(err_fd);
  err_path_ = name;
  pid_ = spawn(executable, args, fds[1], name);
  // While the parent holds a write end, read() cannot report end of file, and a child that exits
  // without printing would hang the loop below.
  close(fds[1]);
  out_ = fds[0];
  char c = 0;
  while (read(out_, &c, 1) == 1 && c != '\n') first_line_ += c;
  const auto colon = first_line_.rfind(':');
  if (colon != std::string::npos) port_ = std::atoi(first_line_.c_str() + colon + 1);
}

ServeProcess::~ServeProcess() {
  if (pid_ > 0) stop(SIGTERM);
  if (out_ >= 0) close(out_);
  if (!err_path_.empty()) std::remove(err_path_.c_str());
}

httplib::Client ServeProcess::client() const {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  return client;
}

int ServeProcess::stop(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  const int status = wait_status(pid_);
  // The pid is reaped and may be reused, so a second stop() or the destructor must not signal it.
  pid_ = -1;
  return status;
}

std::string ServeProcess::errors() const {
  std::ifstream in(err_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::pair<int, std::string> run_vdat_output(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const int pid = spawn(VDAT_EXECUTABLE, args, fds[1], "/dev/null");
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  // Waiting comes after the drain: a child blocked on a full pipe would not exit.
  return {wait_status(pid), out};
}

}  // namespace vennick::dat::testing
