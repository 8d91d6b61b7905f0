#pragma once
/// What `vdat serve` answers to one parsed request, apart from sockets: the
/// rules every answer follows (only GET and HEAD; one Host, naming this
/// server; no CORS; a strict Content-Security-Policy; nosniff; ranges only
/// on raw bytes, and never past the file), the routes, and the static pages.
/// The server (http_server.cpp) sends what this decides; the fuzz target
/// over request handling calls it directly.

#include <boost/beast/http.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "serve/viewer_api.hpp"

namespace vdat::serve {

namespace http = boost::beast::http;

/// Requests as the server reads them: headers of at most kMaxHeaderBytes and
/// a body of at most kMaxBodyBytes (the viewer only reads: GET has none).
using HttpRequest = http::request<http::string_body>;
inline constexpr std::uint32_t kMaxHeaderBytes = 16 * 1024;
inline constexpr std::uint64_t kMaxBodyBytes = 64 * 1024;

/// The answer: its head with a body (JSON, a page, an asset), or its head
/// and a span of a file's bytes, read as it is sent.
struct HttpAnswer {
  http::response<http::string_body> message;
  std::shared_ptr<const FileBytes> file;  ///< set: the body is file bytes [first, first + length)
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

/// Where the server listens, for the Host check.
struct ServerAddress {
  std::string bound;  ///< as given with --bind
  int port = 0;
};

/// The answer to `request`, which arrived on a connection to `local_address`
/// (the address the client connected to, an IP literal). Never throws: a
/// failure inside is a 500 answer.
HttpAnswer answer_request(const ViewerApi& api, const ServerAddress& server, const std::string& local_address,
                          const HttpRequest& request);

/// A JSON error answer for a request that could not be read (400, 413, 431).
HttpAnswer error_answer(int status, std::string message, std::string kind);

/// Whether `address` is a loopback address (127.0.0.0/8, ::1, localhost).
bool is_loopback(const std::string& address);

/// `address` as a URL writes it: an IPv6 literal in brackets.
std::string url_host(const std::string& address);

}  // namespace vdat::serve
