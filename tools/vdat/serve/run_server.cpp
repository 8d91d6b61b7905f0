// The server of vdat serve, run in the server program's own process.

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_access.hpp"
#include "cli/console.hpp"
#include "serve/http_server.hpp"
#include "serve/request_answer.hpp"
#include "serve/serve_options.hpp"
#include "serve/viewer_api.hpp"

extern char** environ;

namespace vdat::serve {

namespace {

constexpr std::string_view kServeCommand = "serve";

/// Starts the desktop's browser on `url` without waiting for it; false when
/// there is none to start.
bool open_browser(const std::string& url) {
  const char* const argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  // Reaped by a thread of its own, so that a browser left open does not hold vdat.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace

int run(const ServeOptions& options) {
  // Blocked in every thread (the server's threads inherit the mask), and
  // taken by sigwait below: the stop runs on an ordinary thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::vector<ServedArchive> archives;
  for (const std::string& path : options.archives) {
    auto db = open_archive(kServeCommand, path);
    if (!db) return kExitFailure;
    archives.emplace_back(path, std::move(*db));
  }
  if (options.bind.empty()) {
    report(kServeCommand, "--bind names no address: give one, such as 127.0.0.1, ::1 or 0.0.0.0");
    return kExitFailure;
  }
  if (!is_loopback(options.bind)) {
    report(kServeCommand, "warning: listening on {}, not loopback: the archive is visible to the network",
           shown(options.bind));
  }
  const ViewerApi api(std::move(archives));
  HttpServer server(api, options.bind);
  const auto port = server.bind(options.port);
  if (!port) {
    report(kServeCommand, "cannot listen on {} port {}: {}", shown(options.bind), options.port, port.error());
    return kExitFailure;
  }
  const std::string url = fmt::format("http://{}:{}/", url_host(options.bind), *port);
  if (!print_out(kServeCommand, url + "\n")) return kExitFailure;
  std::fflush(stdout);
  if (options.open && !open_browser(url)) report(kServeCommand, "no browser to open; visit {}", url);

  std::thread listener([&] { server.run(); });
  int signal = 0;
  sigwait(&stop_signals, &signal);
  server.stop();
  listener.join();
  // An answer still being worked out (a large comparison, say) is not
  // waited for: the process ends now, as the stop promised.
  if (server.work_left()) {
    std::fflush(nullptr);
    std::_Exit(kExitOk);
  }
  return kExitOk;
}

}  // namespace vdat::serve
