#pragma once
/// `vdat serve` running as a child process, and a client of it.

#include <httplib.h>

#include <string>
#include <vector>

namespace vennick::dat::testing {

class ServeProcess {
 public:
  /// Starts `vdat ARGS...` (the vdat at `executable`) and reads the first
  /// line of its output. Throws std::runtime_error when it cannot start.
  explicit ServeProcess(const std::vector<std::string>& args, const std::string& executable = VDAT_EXECUTABLE);
  /// Stops it with SIGTERM if it still runs.
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  const std::string& first_line() const { return first_line_; }
  int port() const { return port_; }
  /// A client of the server on 127.0.0.1 that sends Host 127.0.0.1:PORT.
  httplib::Client client() const;
  /// Sends `signal` and returns the exit status (-1: did not exit normally).
  int stop(int signal);
  /// What it wrote to standard error so far (after stop(): all of it).
  std::string errors() const;

 private:
  int pid_ = -1;
  int out_ = -1;
  std::string err_path_;
  std::string first_line_;
  int port_ = 0;
};

/// Runs `vdat ARGS...`; returns its exit status and standard output.
std::pair<int, std::string> run_vdat_output(const std::vector<std::string>& args);

}  // namespace vennick::dat::testing
