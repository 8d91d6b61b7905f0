#pragma once
/// What `vdat serve` was asked for on the command line, and where it runs.

#include <string>
#include <vector>

namespace vdat::serve {

struct ServeOptions {
  std::vector<std::string> archives;
  std::string bind = "127.0.0.1";
  int port = 0;
  bool open = false;
};

/// Serves until SIGINT or SIGTERM; returns the exit status. vdat itself
/// starts the server program with the same options (start_server.cpp), so
/// that the other commands do not load the HTTP library; the server program
/// runs the server in its own process (run_server.cpp).
int run(const ServeOptions& options);

}  // namespace vdat::serve
