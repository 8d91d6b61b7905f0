#include "serve/http_server.hpp"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <unordered_set>
#include <vector>

#include "serve/request_answer.hpp"

namespace vdat::serve {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

// Not in the anonymous namespace: State, which holds them, is a member of HttpServer.
class Session;

namespace {

// Threads that work out answers; they never wait on a client.
constexpr std::size_t kWorkers = 4;
// Connections held at once; more are closed as they arrive. Below the
// usual limit of 1,024 descriptors a process has.
constexpr std::size_t kMaxConnections = 900;
// File bytes leave in pieces of this size, each read just before it is sent.
constexpr std::size_t kStreamChunk = 64 * 1024;
// A failed accept (out of descriptors, say) is retried after this pause.
constexpr std::chrono::milliseconds kAcceptRetry{50};

}  // namespace

struct HttpServer::State {
  State(const ViewerApi& a, std::string address) : api(a), server{std::move(address), 0} {}
  ~State() { closing_down = true; }

  void accept();
  void begin_shutdown();
  void session_ended();

  const ViewerApi& api;
  ServerAddress server;
  // Touched only on the thread that runs `io`. Declared before `io`, whose
  // end destroys the sessions still waiting, which leave this set.
  std::unordered_set<Session*> sessions;
  bool stopping = false;
  bool closing_down = false;
  std::atomic<int> working = 0;

  net::io_context io{1};
  tcp::acceptor acceptor{io};
  net::steady_timer grace{io};
  net::steady_timer retry{io};
  net::thread_pool workers{kWorkers};
};

/// One connection: reads a request within the deadline, has a worker answer
/// it, sends the answer (file bytes a piece at a time) and reads the next.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(HttpServer::State& state, tcp::socket socket) : state_(state), stream_(std::move(socket)) {
    beast::error_code ec;
    stream_.socket().set_option(tcp::no_delay(true), ec);
    net::ip::address local = stream_.socket().local_endpoint(ec).address();
    if (!ec) {
      if (local.is_v6() && local.to_v6().is_v4_mapped())
        local = net::ip::make_address_v4(net::ip::v4_mapped, local.to_v6());
      local_address_ = local.to_string();
    }
  }
  ~Session() {
    state_.sessions.erase(this);
    state_.session_ended();
  }

  void start() {
    state_.sessions.insert(this);
    read();
  }
  /// Closes the connection unless an answer is being worked out or sent.
  void close_if_idle() {
    if (!busy_) close();
  }

 private:
  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  void read() {
    if (state_.stopping) return close();
    busy_ = false;
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxBodyBytes);
    // One deadline for the whole request, from the wait for its first byte:
    // a client that trickles its headers is cut off all the same.
    stream_.expires_after(kRequestDeadline);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::header_limit || ec == http::error::body_limit) {
      keep_alive_ = false;
      return send(
          ec == http::error::header_limit
              ? error_answer(431, fmt::format("the request's headers pass {} bytes", kMaxHeaderBytes), "BadRequest")
              : error_answer(413, fmt::format("the request's body passes {} bytes", kMaxBodyBytes), "BadRequest"));
    }
    // Bytes that are not a request are answered once; a connection closed,
    // timed out, cut short or stopped has nobody to answer.
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      keep_alive_ = false;
      return send(error_answer(400, fmt::format("the request is not HTTP/1.1: {}", ec.message()), "BadRequest"));
    }
    if (ec) return close();
    request_ = parser_->release();
    keep_alive_ = request_.keep_alive();
    head_ = request_.method() == http::verb::head;
    busy_ = true;
    ++state_.working;
    net::post(state_.workers, [self = shared_from_this()]() mutable {
      HttpAnswer answer = answer_request(self->state_.api, self->state_.server, self->local_address_, self->request_);
      // Moved, so that the session is never let go of (and ended) on a worker.
      const auto executor = self->stream_.get_executor();
      net::post(executor, [self = std::move(self), answer = std::move(answer)]() mutable {
        --self->state_.working;
        self->send(std::move(answer));
      });
    });
  }

  void send(HttpAnswer answer) {
    busy_ = true;
    answer_ = std::move(answer);
    auto& message = answer_.message;
    message.version(11);
    message.keep_alive(keep_alive_ && !state_.stopping);
    if (answer_.file) {
      message.content_length(answer_.length);
    } else {
      message.prepare_payload();
    }
    if (head_) message.body().clear();  // the length stays what GET would send
    sent_ = 0;
    stream_.expires_after(kWriteDeadline);
    http::async_write(stream_, message, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->send_file_piece();
    });
  }

  void send_file_piece() {
    if (!answer_.file || head_ || sent_ == answer_.length) return finish();
    chunk_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kStreamChunk, answer_.length - sent_)));
    // The head is out: a read that fails now can only cut the answer short,
    // which the client sees from the length.
    if (!answer_.file->read(answer_.first + sent_, chunk_)) return close();
    stream_.expires_after(kWriteDeadline);
    net::async_write(stream_, net::buffer(chunk_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->close();
      self->sent_ += n;
      self->send_file_piece();
    });
  }

  void finish() {
    answer_ = {};
    chunk_ = {};
    chunk_.shrink_to_fit();
    if (!keep_alive_ || state_.stopping) return close();
    read();
  }

  HttpServer::State& state_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest request_;
  HttpAnswer answer_;
  std::vector<std::uint8_t> chunk_;
  std::uint64_t sent_ = 0;
  std::string local_address_;
  bool keep_alive_ = false;
  bool head_ = false;
  bool busy_ = false;
};

void HttpServer::State::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping || ec == net::error::operation_aborted) return;
    if (ec) {
      retry.expires_after(kAcceptRetry);
      retry.async_wait([this](beast::error_code wait) {
        if (!wait) accept();
      });
      return;
    }
    if (sessions.size() < kMaxConnections) std::make_shared<Session>(*this, std::move(socket))->start();
    accept();
  });
}

void HttpServer::State::begin_shutdown() {
  if (stopping) return;
  stopping = true;
  beast::error_code ec;
  acceptor.close(ec);
  retry.cancel();
  // Copied: closing a session may end it, which leaves the set.
  const std::vector<Session*> open(sessions.begin(), sessions.end());
  for (Session* s : open) s->close_if_idle();
  grace.expires_after(kShutdownGrace);
  grace.async_wait([this](beast::error_code wait) {
    if (!wait) io.stop();
  });
  session_ended();
}

void HttpServer::State::session_ended() {
  if (closing_down || !stopping || !sessions.empty()) return;
  grace.cancel();  // nothing left in flight: run() returns now
}

HttpServer::HttpServer(const ViewerApi& api, std::string address)
    : state_(std::make_shared<State>(api, std::move(address))) {}

HttpServer::~HttpServer() { state_->workers.join(); }

std::expected<int, std::string> HttpServer::bind(int port) {
  const std::string& name = state_->server.bound;
  beast::error_code ec;
  const net::ip::address address = net::ip::make_address(name == "localhost" ? "127.0.0.1" : name, ec);
  if (ec) return std::unexpected(std::string("not an IP address"));
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  tcp::acceptor& acceptor = state_->acceptor;
  // SO_REUSEADDR, not SO_REUSEPORT: a port left in TIME_WAIT by a former
  // run binds again, but one another server listens on does not.
  if (acceptor.open(endpoint.protocol(), ec) || acceptor.set_option(net::socket_base::reuse_address(true), ec) ||
      acceptor.bind(endpoint, ec) || acceptor.listen(net::socket_base::max_listen_connections, ec)) {
    acceptor.close();
    return std::unexpected(ec.message());
  }
  state_->server.port = acceptor.local_endpoint().port();
  return state_->server.port;
}

void HttpServer::run() {
  net::post(state_->io, [state = state_.get()] { state->accept(); });
  state_->io.run();
}

void HttpServer::stop() {
  net::post(state_->io, [state = state_.get()] { state->begin_shutdown(); });
}

bool HttpServer::work_left() const { return state_->working > 0; }

}  // namespace vdat::serve
