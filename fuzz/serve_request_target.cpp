// Fuzz target: vdat serve's handling of one request. The input is the raw
// bytes a client sends; they are read by the server's own parser with its
// limits, and the request answered against a small archive (a plain file, a
// compressed one, one spread over fragmented blocks, one whose expansion is
// short of its prefix) exactly as the server answers it; the file bytes of
// the answer are then read a piece at a time, as they would be sent.
//
// Properties: nothing crashes or reads outside what it owns (ASan); an
// answer with file bytes never asks for bytes past the file, never sends
// more than the file, and sends [first, first + length) exactly; every
// answer carries the security headers; a 206 names its span, a 416 the size.

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "serve/request_answer.hpp"
#include "serve/served_archive.hpp"
#include "serve/viewer_api.hpp"
#include "support/temp_dir.hpp"
#include "vennick/dat/database.hpp"
#include "writer/archive_writer.hpp"
#include "writer/lrs_encoder.hpp"

namespace vennick::dat::fuzz {
namespace {

using testing::ArchiveBuilder;
using vdat::serve::HttpRequest;

Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
  return bytes;
}

/// The archive every input is answered against, written once.
const vdat::serve::ViewerApi& served() {
  static const testing::TempDir dir;
  static const vdat::serve::ViewerApi api = [] {
    ArchiveBuilder builder;
    builder.add_file(0x01000001, pattern(39));
    builder.add_file(0x01000002, pattern(5000), {.compressed = true});
    builder.add_file(0x01000003, pattern(20'000), {.layout = testing::ChainLayout::Fragmented});
    Bytes short_stream = testing::lrs_compress(pattern(39));
    short_stream[1] = 0x10;  // declares 4,096 and more
    builder.add_file(0x02000006, short_stream, {.bit_flags = 1});
    const auto path = dir.file("served.dat");
    builder.build().write(path);
    auto db = DatDatabase::open(path);
    require(db.has_value(), "the served archive opens");
    std::vector<vdat::serve::ServedArchive> archives;
    archives.emplace_back(path, std::move(*db));
    return vdat::serve::ViewerApi(std::move(archives));
  }();
  return api;
}

}  // namespace
}  // namespace vennick::dat::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vennick::dat::fuzz;
  namespace http = vdat::serve::http;
  const vdat::serve::ViewerApi& api = served();

  http::request_parser<http::string_body> parser;
  parser.header_limit(vdat::serve::kMaxHeaderBytes);
  parser.body_limit(vdat::serve::kMaxBodyBytes);
  parser.eager(true);
  boost::beast::error_code ec;
  std::size_t used = 0;
  while (used < size && !parser.is_done()) {
    const std::size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
    if (ec == http::error::need_more) break;
    if (ec) return 0;
    used += n;
    if (n == 0) break;
  }
  if (!parser.is_done()) return 0;

  const vdat::serve::HttpAnswer answer =
      vdat::serve::answer_request(api, {"127.0.0.1", 8080}, "127.0.0.1", parser.get());
  const auto& m = answer.message;
  require(m.count("X-Content-Type-Options") == 1 && m.count("Content-Security-Policy") == 1,
          "every answer carries the security headers");
  if (m.result_int() == 416) {
    require(m[http::field::content_range].starts_with("bytes */"), "a 416 names the file's size");
  }
  if (!answer.file) {
    require(m.result_int() != 206, "only file bytes are sent in part");
    return 0;
  }
  const std::uint64_t file_size = answer.file->size();
  require(answer.first <= file_size && answer.length <= file_size - answer.first, "an answer never leaves the file");
  require(m.body().empty(), "file bytes are read as they are sent");
  require((m.result_int() == 206) == (m.count(http::field::content_range) > 0), "a 206 names its span");
  std::vector<std::uint8_t> piece(64 * 1024);
  for (std::uint64_t sent = 0; sent < answer.length;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), answer.length - sent));
    require(answer.file->read(answer.first + sent, std::span(piece).first(n)).has_value(), "the served archive reads");
    sent += n;
  }
  return 0;
}
