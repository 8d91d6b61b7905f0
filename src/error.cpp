/*
 * Builds the library's error values and turns them into text. Errors nest: an IoError can sit
 * inside a ReadError, and a DatError holds either of these or a payload of its own, such as an id,
 * a text or a path with its cause. The factory functions pair each kind with one payload type, or
 * two for DecompressionFailed, and the formatting code further down relies on that pairing when it
 * dereferences accessors unchecked. Text comes in two forms: debug_string shows the structure of
 * the value, while message gives a sentence for a reader. Both pass embedded text through
 * debug_quote, directly or by way of printable.
 */
#include "vennick/dat/error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "unicode/escaped_code_points.hpp"
#include "utf8.hpp"

namespace vennick::dat {

// The code stays 0 because no errno belongs to this case; debug_string goes by the kind and leaves
// the code out.
IoError IoError::unexpected_eof() { return IoError{Kind::UnexpectedEof, 0, "failed to fill whole buffer"}; }

// The code is a parameter rather than read from errno here, so the caller must pick errno up
// before another call can change it.
IoError IoError::from_errno(int code) { return IoError{Kind::Os, code, std::strerror(code)}; }

// The end of data also carries an IoError, so io_error() has something to return for this kind as
// well as for SourceFailure.
ReadError ReadError::end_of_data() {
  ReadError e;
  e.kind_ = Kind::EndOfData;
  e.source_ = IoError::unexpected_eof();
  return e;
}

ReadError ReadError::source_failure(IoError error) {
  // The end of the file met while reading is the end of the data, whatever
  // source reported it.
  if (error.kind == IoError::Kind::UnexpectedEof) return end_of_data();
  ReadError e;
  e.kind_ = Kind::SourceFailure;
  e.source_ = std::move(error);
  return e;
}

// No source is set here, which is why io_error() answers nothing for this kind.
ReadError ReadError::assertion(std::uint64_t position, std::string message) {
  ReadError e;
  e.kind_ = Kind::Assertion;
  e.position_ = position;
  e.message_ = std::move(message);
  return e;
}

// Callable on an expiring ReadError only, whose contents are moved into the result. A second call
// replaces the earlier context, so the caller that adds its context last decides what is reported.
ReadError ReadError::with_context(std::string context) && {
  context_ = std::move(context);
  return std::move(*this);
}

// For field "magic" and record "DatHeader" the context reads: While parsing field 'magic' in
// DatHeader.
ReadError ReadError::in_field(std::string_view field, std::string_view record) && {
  return std::move(*this).with_context(fmt::format("While parsing field '{}' in {}", field, record));
}

std::optional<IoError> ReadError::io_error() const {
  if (kind_ == Kind::Assertion) return std::nullopt;
  return source_;
}

// Each factory must store the payload type that message() dereferences for its kind; changing one
// means changing the other.
DatError DatError::io(IoError error) { return {Kind::Io, std::move(error)}; }
DatError DatError::bin_read(ReadError error) { return {Kind::BinRead, std::move(error)}; }
DatError DatError::not_found(std::uint32_t id) { return {Kind::NotFound, id}; }
DatError DatError::duplicate_id(std::uint32_t id) { return {Kind::DuplicateId, id}; }
DatError DatError::duplicate_namespaced_id(std::string namespace_name, std::uint32_t file_id) {
  return {Kind::DuplicateNamespacedId, NamespacedId{std::move(namespace_name), file_id}};
}
DatError DatError::invalid_magic(std::string text) { return {Kind::InvalidMagic, std::move(text)}; }
DatError DatError::unsupported_version(std::uint32_t version) { return {Kind::UnsupportedVersion, version}; }
DatError DatError::invalid_namespace(std::string text) { return {Kind::InvalidNamespace, std::move(text)}; }
DatError DatError::corruption(std::string text) { return {Kind::Corruption, std::move(text)}; }
DatError DatError::decompression_failed(std::uint32_t id) { return {Kind::DecompressionFailed, id}; }
// Shares its kind with decompression_failed; only the payload tells the two apart, so code that
// wants the byte counts has to ask expansion() and not the kind.
DatError DatError::short_expansion(std::uint32_t id, std::uint64_t expanded, std::uint32_t declared) {
  return {Kind::DecompressionFailed, ShortExpansion{id, expanded, declared}};
}
DatError DatError::path_error(std::filesystem::path path, IoError source) {
  return {Kind::PathError, PathFailure{std::move(path), std::move(source)}};
}
DatError DatError::other(std::string text) { return {Kind::Other, std::move(text)}; }

// Covers the bare 32-bit payload, which is a version for UnsupportedVersion and a file id
// otherwise, and the id inside a ShortExpansion. A namespaced id gives nothing here, though it
// holds a file id too.
std::optional<std::uint32_t> DatError::number() const {
  if (const auto* n = std::get_if<std::uint32_t>(&payload_)) return *n;
  if (const auto* e = expansion()) return e->id;
  return std::nullopt;
}

std::string_view kind_name(DatError::Kind kind) {
  switch (kind) {
    case DatError::Kind::Io:
      return "Io";
    case DatError::Kind::BinRead:
      return "BinRead";
    case DatError::Kind::NotFound:
      return "NotFound";
    case DatError::Kind::DuplicateId:
      return "DuplicateId";
    case DatError::Kind::DuplicateNamespacedId:
      return "DuplicateNamespacedId";
    case DatError::Kind::InvalidMagic:
      return "InvalidMagic";
    case DatError::Kind::UnsupportedVersion:
      return "UnsupportedVersion";
    case DatError::Kind::InvalidNamespace:
      return "InvalidNamespace";
    case DatError::Kind::Corruption:
      return "Corruption";
    case DatError::Kind::DecompressionFailed:
      return "DecompressionFailed";
    case DatError::Kind::PathError:
      return "PathError";
    case DatError::Kind::Other:
      return "Other";
  }
  // The switch has no default label, so compilers can warn when a new enumerator lacks a case;
  // this line answers for a value that matches none.
  return "Unknown";
}

std::string_view kind_name(ReadError::Kind kind) {
  switch (kind) {
    case ReadError::Kind::EndOfData:
      return "EndOfData";
    case ReadError::Kind::SourceFailure:
      return "SourceFailure";
    case ReadError::Kind::Assertion:
      return "Assertion";
  }
  return "Unknown";
}

namespace {

// Finds the first range that starts above the code point; the range just before it is then the
// only one that can contain it. This needs the table sorted by start, without overlaps. With
// ranges 10-20 and 30-40, the value 25 lands on 30-40, steps back to 10-20 and fails 25 <= 20. A
// value below the first range stops at begin(), where stepping back would be invalid.
bool is_escaped_code_point(std::uint32_t code_point) {
  const auto& ranges = unicode::kEscapedCodePoints;
  const auto* after =
      std::upper_bound(ranges.begin(), ranges.end(), code_point,
                       [](std::uint32_t value, const unicode::CodePointRange& range) { return value < range.first; });
  return after != ranges.begin() && code_point <= std::prev(after)->last;
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out;
  // Exact when nothing needs escaping: the text and its two quotes.
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const utf8::Sequence decoded =
        utf8::decode_front({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    // Only one byte is dropped before decoding starts again, so valid text right after a broken
    // sequence survives: the bytes E2 82 41 come out as \xe2\x82A.
    if (!decoded.well_formed) {  // each byte of an ill-formed sequence is escaped on its own
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    // These characters get their short escapes before the table is consulted, whether or not it
    // lists them.
    switch (decoded.code_point) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (is_escaped_code_point(decoded.code_point)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(decoded.code_point));
        } else {
          out.append(text.substr(0, decoded.length));
        }
    }
    text.remove_prefix(decoded.length);
  }
  out.push_back('"');
  return out;
}

std::string debug_string(const IoError& error) {
  if (error.kind == IoError::Kind::UnexpectedEof) {
    return fmt::format("Error {{ kind: UnexpectedEof, message: {} }}", debug_quote(error.message));
  }
  return fmt::format("Os {{ code: {}, message: {} }}", error.code, debug_quote(error.message));
}

// The fields are gathered first so that a kind with none prints as its bare name. EndOfData does
// not show its source, and gains braces only when it has a context.
std::string debug_string(const ReadError& error) {
  std::string fields;
  switch (error.kind()) {
    case ReadError::Kind::EndOfData:
      break;
    case ReadError::Kind::SourceFailure:
      fields = fmt::format("source: {}", debug_string(*error.io_error()));
      break;
    case ReadError::Kind::Assertion:
      fields = fmt::format("pos: {}, message: {}", error.position(), debug_quote(error.message()));
      break;
  }
  if (error.context()) {
    if (!fields.empty()) fields += ", ";
    fields += fmt::format("context: {}", debug_quote(*error.context()));
  }
  if (fields.empty()) return std::string(kind_name(error.kind()));
  return fmt::format("{} {{ {} }}", kind_name(error.kind()), fields);
}

std::string debug_string(const DatError& error) {
  const auto name = kind_name(error.kind());
  if (const auto* io = error.io_error()) return fmt::format("{}({})", name, debug_string(*io));
  if (const auto* read = error.read_error()) return fmt::format("{}({})", name, debug_string(*read));
  // Must come before the number() test, which also succeeds for this payload and would print the
  // id alone.
  if (const auto* e = error.expansion()) {
    return fmt::format("{} {{ id: {}, expanded: {}, declared: {} }}", name, e->id, e->expanded, e->declared);
  }
  if (const auto n = error.number()) return fmt::format("{}({})", name, *n);
  if (const auto* text = error.text()) return fmt::format("{}({})", name, debug_quote(*text));
  if (const auto* ns = error.namespaced_id()) {
    return fmt::format("{} {{ namespace: {}, file_id: {} }}", name, debug_quote(ns->namespace_name), ns->file_id);
  }
  // By now a path failure is the one payload left. A new payload type needs its own test above, or
  // this pointer would be null.
  const auto* p = error.path_failure();
  return fmt::format("{} {{ path: {}, source: {} }}", name, debug_quote(p->path.string()), debug_string(p->source));
}

namespace {

/// Text inside a message: as it is when it holds nothing to escape, in its
/// debug form otherwise, so that a message is safe to print as well.
std::string printable(std::string_view text) {
  std::string quoted = debug_quote(text);
  if (quoted.size() == text.size() + 2) return std::string(text);  // every escape adds characters
  return quoted;
}

}  // namespace

namespace {

/// A read error's sentence: what failed, then the field it failed in.
std::string read_error_message(const ReadError& error) {
  std::string what;
  switch (error.kind()) {
    case ReadError::Kind::EndOfData:
      what = "the data ends too early";
      break;
    case ReadError::Kind::SourceFailure:
      // io_error() returns a copy, and printable sees a view into it; that is sound because the
      // copy lives until the end of this whole statement.
      what = fmt::format("read error: {}", printable(error.io_error()->message));
      break;
    case ReadError::Kind::Assertion:
      what = fmt::format("{} at byte {}", printable(error.message()), error.position());
      break;
  }
  if (error.context()) what += fmt::format(" ({})", printable(*error.context()));
  return what;
}

}  // namespace

std::string DatError::message() const {
  switch (kind_) {
    case Kind::Io:
      // The same error arises when a requested size exceeds the whole archive, which
      // read_file_data_into refuses before it reads any block.
      if (io_error()->kind == IoError::Kind::UnexpectedEof) return "a block lies past the end of the archive file";
      return fmt::format("read error: {}", printable(io_error()->message));
    case Kind::BinRead:
      return read_error_message(*read_error());
    case Kind::NotFound:
      return fmt::format("file 0x{:08X} not found in archive", *number());
    case Kind::DuplicateId:
      return fmt::format("duplicate file id 0x{:08X}", *number());
    case Kind::DuplicateNamespacedId:
      return fmt::format("duplicate file id 0x{:08X} in namespace {}", namespaced_id()->file_id,
                         printable(namespaced_id()->namespace_name));
    case Kind::InvalidMagic:
      return fmt::format("invalid magic: {}", printable(*text()));
    case Kind::UnsupportedVersion:
      return fmt::format("unsupported version {}", *number());
    case Kind::InvalidNamespace:
      return fmt::format("invalid namespace: {}", printable(*text()));
    case Kind::Corruption:
      return fmt::format("the archive is damaged: {}", printable(*text()));
    case Kind::DecompressionFailed:
      // The payload with byte counts is tried first, since number() would answer for it too and
      // the counts would be lost.
      if (const ShortExpansion* e = expansion()) {
        return fmt::format("file 0x{:08X} expands to {} bytes, but its size prefix declares {}", e->id, e->expanded,
                           e->declared);
      }
      return fmt::format("decompression of 0x{:08X} failed", *number());
    case Kind::PathError:
      return fmt::format("cannot open {}: {}", printable(path_failure()->path.native()),
                         printable(path_failure()->source.message));
    case Kind::Other:
      return printable(*text());
  }
  return "unknown error";
}

std::string file_failure_message(std::uint32_t id, const DatError& error) {
  // These sentences name the file already (Other: "file 0x0E00001E is of
  // no record type", the one the library raises).
  if (error.kind() == DatError::Kind::NotFound || error.kind() == DatError::Kind::DecompressionFailed ||
      error.kind() == DatError::Kind::Other) {
    return error.message();
  }
  // Other kinds need the file named in front, for instance: cannot read file 0x00000005: the
  // archive is damaged, followed by the detail.
  return fmt::format("cannot read file 0x{:08X}: {}", id, error.message());
}

// Streaming writes the debug form; text meant for a user has to come from message().
std::ostream& operator<<(std::ostream& os, const IoError& error) { return os << debug_string(error); }
std::ostream& operator<<(std::ostream& os, const ReadError& error) { return os << debug_string(error); }
std::ostream& operator<<(std::ostream& os, const DatError& error) { return os << debug_string(error); }

// GoogleTest finds PrintTo through the argument's namespace and uses it to show values in failed
// assertions.
void PrintTo(const IoError& error, std::ostream* os) { *os << debug_string(error); }
void PrintTo(const ReadError& error, std::ostream* os) { *os << debug_string(error); }
void PrintTo(const DatError& error, std::ostream* os) { *os << debug_string(error); }

}  // namespace vennick::dat
