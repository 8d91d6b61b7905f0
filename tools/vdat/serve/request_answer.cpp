/*
 * Turns one parsed request into one complete answer. answer_request checks Host and method, then
 * route splits the target and asks ViewerApi or the embedded assets. What they return is wrapped
 * by json_answer, raw_answer or answer, and since the first two also build on answer, errors carry
 * the same protective headers as pages. Raw files and spooled records are not copied into the
 * message: they leave as a file with a span to send. No state is kept here between requests.
 */
#include "serve/request_answer.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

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

constexpr const char* kJson = "application/json; charset=utf-8";

/// An answer of `status` with the headers every answer carries.
HttpAnswer answer(int status, std::string body, std::string_view type) {
  HttpAnswer out;
  auto& m = out.message;
  // The cast picks the overload taking a plain number, so callers can pass codes such as 416
  // without the enum.
  m.result(static_cast<unsigned>(status));
  m.set("Content-Security-Policy", kContentSecurityPolicy);
  m.set("X-Content-Type-Options", "nosniff");
  m.set("X-Frame-Options", "DENY");
  m.set("Referrer-Policy", "no-referrer");
  // Goes for the static assets too, so a browser fetches them again on each load.
  m.set(http::field::cache_control, "no-store");
  m.set(http::field::content_type, type);
  m.body() = std::move(body);
  return out;
}

// A reply comes in one of two shapes. A spooled one already lies written out as JSON, so the
// message body stays empty and the span covers the whole spool; any other is serialized here from
// its body.
HttpAnswer json_answer(const ApiReply& reply) {
  if (reply.spooled) {
    HttpAnswer out = answer(reply.status, {}, kJson);
    out.file = reply.spooled;
    out.length = reply.spooled->size();
    return out;
  }
  // Text taken from an archive may hold invalid UTF-8. With the replace handler such bytes become
  // U+FFFD; the default handler would throw, and the client would get a 500 instead of the data.
  return answer(reply.status, reply.body.dump(-1, ' ', false, Json::error_handler_t::replace), kJson);
}

// Because answer() sends nosniff, browsers refuse scripts and stylesheets whose type is wrong. An
// asset with a new suffix therefore needs its own line here, or it goes out as plain bytes.
std::string_view content_type(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// Compares names exactly, case included; nullptr means there is no such asset.
const EmbeddedAsset* asset(std::string_view name) {
  for (const EmbeddedAsset& a : embedded_assets()) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // Taken as unsigned char because std::tolower is undefined for negative values, which a byte
  // above 0x7F would be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The value 0 to 15 of a hex digit in either case, or -1, which decode() uses as its test for a
// malformed escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// %XX decoded (and '+' as a space in a query); a malformed escape stays as it is.
std::string decode(std::string_view text, bool query) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied literally. "%2F" gives 2
    // * 16 + 15 = 47, a slash.
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      // Skips the two digits; the loop's own increment passes the percent sign. Decoded output is
      // not scanned again, so "%2541" becomes "%41" and not "A".
      i += 2;
    } else {
      out += query && text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// Splits first and decodes each part afterwards, so an escaped slash stays inside its part:
// "/a%2Fb/c" gives "a/b" and "c". Empty parts are kept: "/" gives one empty part, and "/files/"
// gives "files" and an empty one, which route() uses to turn such paths down.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    const auto slash = path.find('/');
    parts.push_back(decode(path.substr(0, slash), false));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

/// The first value of `name` in `query`, decoded.
std::optional<std::string> query_value(std::string_view query, const std::string& name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Drops the pair and its ampersand before the name is compared, so the loop advances even when
    // the pair is skipped.
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    const auto eq = pair.find('=');
    if (decode(pair.substr(0, eq), true) != name) continue;
    // A name without "=" counts as present with an empty value, unlike nullopt for a name that is
    // absent.
    return eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

bool host_allowed(const ServerAddress& server, const std::string& local_address, std::string_view host) {
  // A page elsewhere that rebinds its own name to this address still sends
  // its own name as Host: only this server's names and addresses pass. The
  // address the client reached is one (a network client of a server bound
  // to a non-loopback address names it so); a name is never trusted.
  const std::string port = fmt::format(":{}", server.port);
  // Host names ignore case, so both sides are lowered. The port has to be there: on port 8080
  // "LOCALHOST:8080" passes, "localhost" alone does not.
  const std::string given = lower(host);
  for (const std::string& name : {url_host(server.bound), url_host(local_address), std::string("127.0.0.1"),
                                  std::string("localhost"), std::string("[::1]")}) {
    // An empty name is skipped, since it would otherwise let a Host of just ":8080" match.
    if (!name.empty() && given == lower(name) + port) return true;
  }
  return false;
}

HttpAnswer raw_answer(const ViewerApi& api, const std::string& archive, const std::string& id, std::string_view query,
                      std::string_view range_header) {
  // An absent parameter means "0", the expanded file; an empty "stored=" is a value of its own and
  // gets the 400.
  const std::string stored = query_value(query, "stored").value_or("0");
  if (stored != "0" && stored != "1") {
    return json_answer(api_error(400, fmt::format("stored={:?}: 0 or 1", stored), "BadRequest"));
  }
  RawReply reply = api.raw(archive, id, stored == "1");
  if (!reply.bytes) return json_answer(reply.error);
  // Taken before reply.bytes is moved into the answer below.
  const std::uint64_t size = reply.bytes->size();
  // Decided before a byte is read: an answer never leaves the file.
  const RangeAnswer range = answer_range(range_header, size);
  if (range.kind == RangeAnswer::Kind::Unsatisfiable) {
    HttpAnswer out = json_answer(
        api_error(416, fmt::format("the range lies outside the file's {} bytes", size), "RangeNotSatisfiable"));
    // A 416 tells the client the real size in this form, so that it can ask again with a range
    // that fits.
    out.message.set(http::field::content_range, fmt::format("bytes */{}", size));
    return out;
  }
  HttpAnswer out = answer(200, {}, "application/octet-stream");
  out.message.set(http::field::content_disposition, fmt::format("attachment; filename=\"{}\"", reply.file_name));
  out.message.set(http::field::accept_ranges, "bytes");
  out.file = std::move(reply.bytes);
  // The span starts out as the whole file and is narrowed only for a Part; a range header that
  // yields neither Part nor Unsatisfiable gets the full 200.
  out.length = size;
  if (range.kind == RangeAnswer::Kind::Part) {
    out.message.result(http::status::partial_content);
    out.first = range.first;
    out.length = range.length;
    // The last position is inclusive, hence the minus one: first 100 and length 50 of a 1000-byte
    // file give "bytes 100-149/1000".
    out.message.set(http::field::content_range,
                    fmt::format("bytes {}-{}/{}", range.first, range.first + range.length - 1, size));
  }
  return out;
}

HttpAnswer route(const ViewerApi& api, const HttpRequest& request) {
  const std::string_view target = request.target();
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);
  const std::vector<std::string> parts = split_path(path);
  const auto part_is = [&](std::size_t i, std::string_view name) { return parts.size() > i && parts[i] == name; };
  // False when some part is empty, as after a trailing slash, so "/api/archives/0/files/" ends in
  // the 404 instead of looking up a file with an empty id.
  const bool named = std::none_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); });
  const std::string shown_path = decode(path, false);

  // Everything under "api" is answered inside this branch, so a mistyped endpoint gets a JSON 404
  // and not the page.
  if (part_is(0, "api")) {
    if (parts.size() == 2 && parts[1] == "diff") return json_answer(api.diff());
    if (named && part_is(1, "archives")) {
      if (parts.size() == 2) return json_answer(api.archives());
      if (parts.size() == 4 && parts[3] == "blocks") return json_answer(api.blocks(parts[2]));
      if (part_is(3, "files")) {
        if (parts.size() == 4) {
          return json_answer(api.files(parts[2], [&](const std::string& name) { return query_value(query, name); }));
        }
        const QueryParam query_param = [&](const std::string& name) { return query_value(query, name); };
        if (parts.size() == 5) return json_answer(api.file(parts[2], parts[4], query_param));
        if (parts.size() == 6 && parts[5] == "fields") return json_answer(api.fields(parts[2], parts[4], query_param));
        if (parts.size() == 6 && parts[5] == "raw") {
          return raw_answer(api, parts[2], parts[4], query, request[http::field::range]);
        }
      }
    }
    return json_answer(api_error(404, fmt::format("no endpoint {}", shown_path), "NotFound"));
  }
  if (parts.size() == 2 && parts[0] == "assets") {
    // The part is already decoded, so an escaped slash shows up here as a slash and fails the
    // test. A refused name and an unknown one get the same 404.
    const bool plain = !parts[1].empty() && std::all_of(parts[1].begin(), parts[1].end(), [](unsigned char c) {
      return std::isalnum(c) || c == '_' || c == '.' || c == '-';
    });
    const EmbeddedAsset* file = plain ? asset(parts[1]) : nullptr;
    if (!file) return json_answer(api_error(404, fmt::format("no asset {}", shown_path), "NotFound"));
    return answer(200, std::string(file->bytes), content_type(file->name));
  }
  // Every view is the one page, which reads its path: deep links load directly.
  const bool page = path == "/" || (parts.size() == 1 && (parts[0] == "files" || parts[0] == "diff")) ||
                    (parts.size() == 2 && named && (parts[0] == "file" || parts[0] == "diff"));
  // Relies on index.html being among the embedded assets.
  if (page) return answer(200, std::string(asset("index.html")->bytes), "text/html; charset=utf-8");
  return json_answer(api_error(404, fmt::format("nothing at {}", shown_path), "NotFound"));
}

}  // namespace

// Lets callers outside this file build errors with the same JSON shape and headers as those from
// the API.
HttpAnswer error_answer(int status, std::string message, std::string kind) {
  return json_answer(api_error(status, std::move(message), std::move(kind)));
}

HttpAnswer answer_request(const ViewerApi& api, const ServerAddress& server, const std::string& local_address,
                          const HttpRequest& request) {
  try {
    // Counted first because the lookup below yields a single field: with two Hosts, only one of
    // them would be checked. A request without Host passes this test and then fails host_allowed,
    // as an empty name matches nothing.
    const auto hosts = request.equal_range(http::field::host);
    if (std::distance(hosts.first, hosts.second) > 1) {
      return error_answer(400, "the request names more than one Host", "BadRequest");
    }
    if (!host_allowed(server, local_address, request[http::field::host])) {
      return error_answer(421, "this server answers only to its own address as Host", "MisdirectedRequest");
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      HttpAnswer out =
          error_answer(405, fmt::format("method {} is not allowed: the viewer only reads", request.method_string()),
                       "MethodNotAllowed");
      // HTTP requires a 405 to list the methods that are allowed.
      out.message.set(http::field::allow, "GET, HEAD");
      return out;
    }
    return route(api, request);
  } catch (const std::exception& e) {
    // Reached for exceptions from the API too, such as the bad_alloc fields() throws when memory
    // runs out, so one failed request does not end the server.
    return error_answer(500, fmt::format("the request failed: {}", e.what()), "Other");
  }
}

bool is_loopback(const std::string& address) {
  if (address == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  // Other names are not resolved, so a host name that happens to point at loopback still counts as
  // not loopback.
  return false;
}

// A colon marks the IPv6 literal, as IPv4 addresses and host names have none: "::1" becomes
// "[::1]". Without brackets its colons would run into the port's.
std::string url_host(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace vdat::serve
