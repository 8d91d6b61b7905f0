// vdat serve: a local web viewer of one archive, or of two versions and
// what changed between them. The first line on standard output is the URL;
// SIGINT or SIGTERM stops it (requests in flight finish) with status 0.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "archive/archive_access.hpp"
#include "cli/command.hpp"
#include "cli/console.hpp"
#include "serve/http_server.hpp"
#include "serve/viewer_api.hpp"

extern char** environ;

namespace vdat {

namespace {

constexpr std::string_view kServeCommand = "serve";

struct ServeOptions {
  std::vector<std::string> archives;
  std::string bind = "127.0.0.1";
  int port = 0;
  bool open = false;
};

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

int run_serve(const ServeOptions& options) {
  // Blocked in every thread (the server's threads inherit the mask), and
  // taken by sigwait below: the stop runs on an ordinary thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::vector<serve::ServedArchive> archives;
  for (const std::string& path : options.archives) {
    auto db = open_archive(kServeCommand, path);
    if (!db) return kExitFailure;
    archives.emplace_back(path, std::move(*db));
  }
  if (!serve::is_loopback(options.bind)) {
    report(kServeCommand, "warning: listening on {}, not loopback: the archive is visible to the network",
           shown(options.bind));
  }
  const serve::ViewerApi api(std::move(archives));
  serve::HttpServer server(api, options.bind);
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

const bool serve_registered = register_command(
    {"serve", "Look inside an archive, or between two versions of it, in a web browser", 80,
     [](CLI::App& cmd) -> CommandRun {
       auto options = std::make_shared<ServeOptions>();
       cmd.add_option("ARCHIVE", options->archives, "The archive; with a second, the newer version to compare it to")
           ->required()
           ->expected(1, 2);
       cmd.add_option("--bind", options->bind, "Address to listen on (default 127.0.0.1; others warn)");
       cmd.add_option("--port", options->port, "Port to listen on (default 0: any free port)")
           ->check(CLI::Range(0, 65535));
       cmd.add_flag("--open", options->open, "Open the viewer in the desktop's browser");
       cmd.footer(
           "The first line on standard output is the viewer's URL, http://ADDRESS:PORT/. Serves until SIGINT or "
           "SIGTERM. Reads only the archives named, each opened once; writes nothing.\n"
           "Exit status: 0 stopped by SIGINT or SIGTERM; 1 an archive cannot be opened or the address cannot be "
           "bound; 2 a usage error.");
       return [options] { return run_serve(*options); };
     }});

}  // namespace

}  // namespace vdat
