// The server of vdat serve, run in the server program's own process.

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_access.hpp"
#include "cli/console.hpp"
#include "serve/http_server.hpp"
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
  if (!is_loopback(options.bind)) {
    report(kServeCommand, "warning: listening on {}, not loopback: the archive is visible to the network",
           shown(options.bind));
  }
  const ViewerApi api(std::move(archives));
  HttpServer server(api, options.bind);
  const int port = server.bind(options.port);
  if (port < 0) {
    report(kServeCommand, "cannot listen on {} port {}", shown(options.bind), options.port);
    return kExitFailure;
  }
  const std::string host = options.bind.find(':') != std::string::npos ? "[" + options.bind + "]" : options.bind;
  const std::string url = fmt::format("http://{}:{}/", host, port);
  if (!print_out(kServeCommand, url + "\n")) return kExitFailure;
  std::fflush(stdout);
  if (options.open && !open_browser(url)) report(kServeCommand, "no browser to open; visit {}", url);

  std::atomic<bool> served = true;
  std::atomic<bool> finished = false;
  std::thread listener([&] {
    served = server.run();
    finished = true;
  });
  int signal = 0;
  sigwait(&stop_signals, &signal);
  // A stop before the listener runs would be lost.
  while (!server.running() && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server.stop();
  listener.join();
  return served ? kExitOk : kExitFailure;
}

}  // namespace vdat::serve
