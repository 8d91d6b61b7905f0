#pragma once
/// The HTTP side of `vdat serve`: routes, the static pages, and the rules
/// every response follows (only GET and HEAD; a Host that names this
/// server; no CORS; a strict Content-Security-Policy; nosniff; raw bytes as
/// attachments, streamed).

#include <memory>
#include <string>

#include "serve/viewer_api.hpp"

namespace httplib {
class Server;
}

namespace vdat::serve {

class HttpServer {
 public:
  /// Serves `api` on `address` once bind() has succeeded.
  HttpServer(const ViewerApi& api, std::string address);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Binds `port` (0: any free port); returns the port, or -1.
  int bind(int port);
  /// Serves until stop(); false when listening failed.
  bool run();
  /// Stops accepting; requests in flight finish first. Callable from any thread.
  void stop();
  /// Whether run() is accepting connections.
  bool running() const;

 private:
  void add_routes();
  bool host_allowed(const std::string& host) const;

  const ViewerApi& api_;
  std::string address_;
  int port_ = -1;
  std::unique_ptr<httplib::Server> server_;
};

/// Whether `address` is a loopback address (127.0.0.0/8, ::1, localhost).
bool is_loopback(const std::string& address);

}  // namespace vdat::serve
