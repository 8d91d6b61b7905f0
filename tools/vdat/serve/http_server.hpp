#pragma once
/// The sockets of `vdat serve`: connections, deadlines and shutdown, on
/// Boost.Beast over Asio. What each request is answered lives in
/// request_answer.hpp.
///
/// One thread runs every socket, event-driven: a connection that sends
/// slowly, or reads its answer slowly, holds a few kilobytes and no thread,
/// so no client can keep another waiting. Answers are worked out on a small
/// pool of workers, which only ever compute. A request's headers and body
/// must arrive within kRequestDeadline of its first byte being awaited (an
/// idle kept-alive connection is closed after the same time), and each
/// piece of an answer must be taken within kWriteDeadline.
/// (A fixed pool of threads that each hold a connection, as cpp-httplib's,
/// lets a few slow clients starve everyone: hence this design.)

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "serve/viewer_api.hpp"

namespace vdat::serve {

inline constexpr std::chrono::seconds kRequestDeadline{5};
inline constexpr std::chrono::seconds kWriteDeadline{30};
/// After a stop, the time downloads in flight have to finish before the
/// server closes them.
inline constexpr std::chrono::milliseconds kShutdownGrace{900};

class HttpServer {
 public:
  /// Serves `api` on `address` (an IP address or "localhost") once bind() has succeeded.
  HttpServer(const ViewerApi& api, std::string address);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Binds `port` (0: any free port) for this process alone; returns the
  /// port, or why it cannot be bound.
  std::expected<int, std::string> bind(int port);
  /// Serves until stop() and the shutdown after it are over.
  void run();
  /// Stops accepting and closes idle and reading connections at once;
  /// answers in flight get kShutdownGrace to finish. Callable from any
  /// thread, before or during run().
  void stop();
  /// Whether an answer was still being worked out when run() returned (the
  /// process then ends without waiting for it).
  bool work_left() const;

  /// The sockets, sessions and workers (http_server.cpp).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vdat::serve
