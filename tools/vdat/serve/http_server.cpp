#include "serve/http_server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <exception>

#include "serve/byte_ranges.hpp"
#include "serve/embedded_assets.hpp"

namespace vdat::serve {

namespace {

// Only the page's own files: no inline script or style, nothing from
// elsewhere, not framed. Styles set from script through the CSS object
// model are not inline styles and stay allowed.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Raw bytes leave in pieces of this size, from the one copy read.
constexpr std::size_t kStreamChunk = 64 * 1024;

// Threads that answer requests; a kept-alive connection holds one.
constexpr std::size_t kThreads = 16;

void send_json(httplib::Response& res, const ApiReply& reply) {
  res.status = reply.status;
  res.set_content(reply.body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json; charset=utf-8");
}

std::string_view content_type(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

const EmbeddedAsset* asset(std::string_view name) {
  for (const EmbeddedAsset& a : embedded_assets()) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

bool is_loopback(const std::string& address) {
  if (address == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

HttpServer::HttpServer(const ViewerApi& api, std::string address)
    : api_(api), address_(std::move(address)), server_(std::make_unique<httplib::Server>()) {
  add_routes();
}

HttpServer::~HttpServer() = default;

int HttpServer::bind(int port) {
  port_ = port == 0 ? server_->bind_to_any_port(address_) : (server_->bind_to_port(address_, port) ? port : -1);
  return port_;
}

bool HttpServer::run() { return server_->listen_after_bind(); }

void HttpServer::stop() { server_->stop(); }

bool HttpServer::running() const { return server_->is_running(); }

bool HttpServer::host_allowed(const std::string& host) const {
  // A page elsewhere that rebinds its own name to this address still sends
  // its own name as Host: only this server's names and addresses pass.
  const std::string port = fmt::format(":{}", port_);
  const std::string bound = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
  const std::string given = lower(host);
  for (const std::string& name : {bound, std::string("127.0.0.1"), std::string("localhost"), std::string("[::1]")}) {
    if (given == lower(name) + port) return true;
  }
  return false;
}

void HttpServer::add_routes() {
  httplib::Server& s = *server_;
  s.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  s.set_keep_alive_timeout(2);
  // A response leaves as headers then body: with Nagle's algorithm the body
  // waits for the client's delayed ACK, 40 ms a request on a kept-alive
  // connection: bench/run's serve_file figure is 296 requests/s without, 10,900 with.
  s.set_tcp_nodelay(true);
  s.set_payload_max_length(64 * 1024);
  s.set_default_headers({
      {"Content-Security-Policy", kContentSecurityPolicy},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  });

  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!host_allowed(req.get_header_value("Host"))) {
      send_json(res, api_error(421, "this server answers only to its own address as Host", "MisdirectedRequest"));
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      send_json(res, api_error(405, fmt::format("method {} is not allowed: the viewer only reads", req.method),
                               "MethodNotAllowed"));
      res.set_header("Allow", "GET, HEAD");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    std::string what = "unknown error";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    send_json(res, api_error(500, fmt::format("the request failed: {}", what), "Other"));
  });
  s.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 404) {
      send_json(res, api_error(404, fmt::format("nothing at {}", req.path), "NotFound"));
    } else {
      send_json(res, api_error(res.status, fmt::format("HTTP status {}", res.status), "BadRequest"));
    }
  });

  s.Get("/api/archives", [this](const httplib::Request&, httplib::Response& res) { send_json(res, api_.archives()); });
  s.Get(R"(/api/archives/([^/]+)/files)", [this](const httplib::Request& req, httplib::Response& res) {
    send_json(res, api_.files(req.matches[1], [&](const std::string& name) -> std::optional<std::string> {
      if (!req.has_param(name.c_str())) return std::nullopt;
      return req.get_param_value(name.c_str());
    }));
  });
  s.Get(R"(/api/archives/([^/]+)/files/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    send_json(res, api_.file(req.matches[1], req.matches[2]));
  });
  s.Get(R"(/api/archives/([^/]+)/files/([^/]+)/fields)", [this](const httplib::Request& req, httplib::Response& res) {
    send_json(res, api_.fields(req.matches[1], req.matches[2]));
  });
  s.Get(R"(/api/archives/([^/]+)/files/([^/]+)/raw)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string stored = req.has_param("stored") ? req.get_param_value("stored") : "0";
    if (stored != "0" && stored != "1") {
      send_json(res, api_error(400, fmt::format("stored={:?}: 0 or 1", stored), "BadRequest"));
      return;
    }
    RawReply reply = api_.raw(req.matches[1], req.matches[2], stored == "1");
    if (!reply.bytes) {
      send_json(res, reply.error);
      return;
    }
    res.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", reply.file_name));
    // The range is decided here, before a byte is read; the library's own
    // range handling never sees it.
    const RangeAnswer range = answer_range(req.get_header_value("Range"), reply.bytes->size());
    const_cast<httplib::Request&>(req).ranges.clear();
    res.set_header("Accept-Ranges", "bytes");
    if (range.kind == RangeAnswer::Kind::Unsatisfiable) {
      send_json(res, api_error(416, fmt::format("the range lies outside the file's {} bytes", reply.bytes->size()),
                               "RangeNotSatisfiable"));
      res.set_header("Content-Range", fmt::format("bytes */{}", reply.bytes->size()));
      return;
    }
    std::uint64_t first = 0;
    std::uint64_t length = reply.bytes->size();
    if (range.kind == RangeAnswer::Kind::Part) {
      first = range.first;
      length = range.length;
      res.status = 206;
      res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", first, first + length - 1, reply.bytes->size()));
    }
    auto bytes = reply.bytes;
    res.set_content_provider(length, "application/octet-stream",
                             [bytes, first, length](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
                               if (offset >= length) return false;
                               const std::size_t n = std::min({wanted, kStreamChunk, length - offset});
                               return sink.write(reinterpret_cast<const char*>(bytes->data()) + first + offset, n);
                             });
  });
  s.Get(R"(/api/archives/([^/]+)/blocks)",
        [this](const httplib::Request& req, httplib::Response& res) { send_json(res, api_.blocks(req.matches[1])); });
  s.Get("/api/diff", [this](const httplib::Request&, httplib::Response& res) { send_json(res, api_.diff()); });
  s.Get(R"(/api/.*)", [](const httplib::Request& req, httplib::Response& res) {
    send_json(res, api_error(404, fmt::format("no endpoint {}", req.path), "NotFound"));
  });

  s.Get(R"(/assets/([A-Za-z0-9_.-]+))", [](const httplib::Request& req, httplib::Response& res) {
    const EmbeddedAsset* file = asset(req.matches[1].str());
    if (!file) {
      send_json(res, api_error(404, fmt::format("no asset {}", req.path), "NotFound"));
      return;
    }
    res.set_content(std::string(file->bytes), std::string(content_type(file->name)));
  });
  // Every view is the one page, which reads its path: deep links load directly.
  const auto page = [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(asset("index.html")->bytes), "text/html; charset=utf-8");
  };
  s.Get("/", page);
  s.Get("/files", page);
  s.Get(R"(/file/[^/]+)", page);
  s.Get("/diff", page);
  s.Get(R"(/diff/[^/]+)", page);
}

}  // namespace vdat::serve
