#pragma once
/// @file
/// Error values of the library: IoError, ReadError and DatError.
///
/// Errors are plain values returned through std::expected. Each has a debug
/// form (available through fmt as "{}" or "{:?}", and printed by GoogleTest)
/// that names its kind and payload. docs/errors.md says what to do about each
/// kind.

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

namespace vennick::dat {

/// An operating-system I/O failure, or the unexpected end of a file.
struct IoError {
  /// What failed.
  enum class Kind : std::uint8_t {
    UnexpectedEof,  ///< fewer bytes than asked for were available
    Os,             ///< the operating system reported `code`
  };

  Kind kind = Kind::Os;  ///< what failed
  int code = 0;          ///< errno for Kind::Os, 0 otherwise
  std::string message;   ///< human-readable text

  /// The end-of-data error: "failed to fill whole buffer".
  static IoError unexpected_eof();
  /// An error from errno, with the system's text for it.
  static IoError from_errno(int code);

  /// Equal when kind, code and message are.
  bool operator==(const IoError&) const = default;
};

/// The error of the read cursor, the primitive readers and the record parsers.
class ReadError {
 public:
  /// What went wrong; see the accessors for the payload of each kind.
  enum class Kind : std::uint8_t {
    EndOfData,      ///< a read needed more bytes than remain
    SourceFailure,  ///< the archive file failed a read for another reason
    Assertion,      ///< a value broke a rule of the format
  };

  /// A read needed more bytes than remain (its I/O error is IoError::unexpected_eof()).
  static ReadError end_of_data();
  /// The archive file failed a read with `error`.
  static ReadError source_failure(IoError error);
  /// The value at `position` broke a rule of the format, described by `message`.
  static ReadError assertion(std::uint64_t position, std::string message);

  /// Returns this error with a context message naming the field being read.
  [[nodiscard]] ReadError with_context(std::string context) &&;
  /// Builds the field context "While parsing field '<field>' in <record>".
  [[nodiscard]] ReadError in_field(std::string_view field, std::string_view record) &&;

  /// The kind of failure.
  Kind kind() const { return kind_; }
  /// The I/O error underneath: unexpected end of file for EndOfData, the
  /// source's error for SourceFailure; empty for Assertion.
  std::optional<IoError> io_error() const;
  /// Position of a failed Assertion, in bytes from the start of the buffer.
  std::uint64_t position() const { return position_; }
  /// Message of a failed Assertion; empty for the other kinds.
  const std::string& message() const { return message_; }
  /// The context message, e.g. "While parsing field 'magic' in DatHeader", if one was attached.
  const std::optional<std::string>& context() const { return context_; }

  /// Equal when kind, payload and context are.
  bool operator==(const ReadError&) const = default;

 private:
  Kind kind_ = Kind::EndOfData;
  IoError source_{};
  std::uint64_t position_ = 0;
  std::string message_;
  std::optional<std::string> context_;
};

/// The error of every archive operation.
class DatError {
 public:
  /// What went wrong. The library raises Io, BinRead, NotFound, Corruption,
  /// PathError, (from DatDatabase::get_record) Other and (from
  /// DatDatabase::get_whole_file) DecompressionFailed; the other kinds complete the set that callers may meet from
  /// other readers of the format and keep their debug forms.
  enum class Kind : std::uint8_t {
    Io,                     ///< a read of the archive file failed; payload: IoError
    BinRead,                ///< the header, a directory entry or a record could not be read; payload: ReadError
    NotFound,               ///< no file has the id; payload: the id
    DuplicateId,            ///< an id appears twice; payload: the id
    DuplicateNamespacedId,  ///< an id appears twice in a namespace; payload: NamespacedId
    InvalidMagic,           ///< the header's magic is wrong; payload: text
    UnsupportedVersion,     ///< the archive's version is not supported; payload: the version
    InvalidNamespace,       ///< a namespace name is not valid; payload: text
    Corruption,             ///< the archive's structure is damaged; payload: text naming the defect
    DecompressionFailed,    ///< a compressed file could not be expanded; payload: the id, or ShortExpansion
    PathError,              ///< the archive file could not be opened; payload: PathFailure
    Other,                  ///< anything else; payload: text
  };

  /// The payload of DuplicateNamespacedId.
  struct NamespacedId {
    std::string namespace_name;  ///< the namespace, printed as `namespace` in the debug form
    std::uint32_t file_id = 0;   ///< the repeated id
    /// Equal when both fields are.
    bool operator==(const NamespacedId&) const = default;
  };
  /// The payload of the DecompressionFailed that get_whole_file returns: a
  /// compressed file whose stream expands to another size than it declares.
  struct ShortExpansion {
    std::uint32_t id = 0;        ///< the file
    std::uint64_t expanded = 0;  ///< the bytes its stream expands to
    std::uint32_t declared = 0;  ///< the size its 4-byte prefix declares
    /// Equal when every field is.
    bool operator==(const ShortExpansion&) const = default;
  };
  /// The payload of PathError.
  struct PathFailure {
    std::filesystem::path path;  ///< the path as given to DatDatabase::open
    IoError source;              ///< why it could not be opened
    /// Equal when both fields are.
    bool operator==(const PathFailure&) const = default;
  };

  /// @name Constructors, one per kind
  /// @{
  static DatError io(IoError error);               ///< Io
  static DatError bin_read(ReadError error);       ///< BinRead
  static DatError not_found(std::uint32_t id);     ///< NotFound
  static DatError duplicate_id(std::uint32_t id);  ///< DuplicateId
  /// DuplicateNamespacedId
  static DatError duplicate_namespaced_id(std::string namespace_name, std::uint32_t file_id);
  static DatError invalid_magic(std::string text);             ///< InvalidMagic
  static DatError unsupported_version(std::uint32_t version);  ///< UnsupportedVersion
  static DatError invalid_namespace(std::string text);         ///< InvalidNamespace
  static DatError corruption(std::string text);                ///< Corruption
  static DatError decompression_failed(std::uint32_t id);      ///< DecompressionFailed
  /// DecompressionFailed of file `id`, whose stream expands to `expanded`
  /// bytes where its prefix declares `declared`.
  static DatError short_expansion(std::uint32_t id, std::uint64_t expanded, std::uint32_t declared);
  static DatError path_error(std::filesystem::path path, IoError source);  ///< PathError
  static DatError other(std::string text);                                 ///< Other
  /// @}

  /// The kind of failure.
  Kind kind() const { return kind_; }

  /// @name Payload accessors
  /// Each returns nullptr (or nothing) when the kind carries another payload.
  /// @{

  /// The I/O error of Io.
  const IoError* io_error() const { return std::get_if<IoError>(&payload_); }
  /// The read error of BinRead.
  const ReadError* read_error() const { return std::get_if<ReadError>(&payload_); }
  /// The path and I/O error of PathError.
  const PathFailure* path_failure() const { return std::get_if<PathFailure>(&payload_); }
  /// The namespace and id of DuplicateNamespacedId.
  const NamespacedId* namespaced_id() const { return std::get_if<NamespacedId>(&payload_); }
  /// The sizes of a short expansion (DecompressionFailed from get_whole_file).
  const ShortExpansion* expansion() const { return std::get_if<ShortExpansion>(&payload_); }
  /// The number carried by NotFound, DuplicateId, UnsupportedVersion,
  /// DecompressionFailed (the id, also of a ShortExpansion).
  std::optional<std::uint32_t> number() const;
  /// The text carried by InvalidMagic, InvalidNamespace, Corruption, Other.
  const std::string* text() const { return std::get_if<std::string>(&payload_); }
  /// @}

  /// A sentence for people, such as "file 0x0E00001E not found in archive"
  /// or "a block lies past the end of the archive file": the words vdat and
  /// the Python package print. Texts it holds (a path, a system message)
  /// appear as they are, or in their debug form (debug_quote) when they hold
  /// characters to escape.
  std::string message() const;

  /// Equal when kind and payload are.
  bool operator==(const DatError&) const = default;

 private:
  using Payload =
      std::variant<IoError, ReadError, std::uint32_t, std::string, NamespacedId, PathFailure, ShortExpansion>;
  DatError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

/// Why reading file `id` failed, as a sentence that names the file:
/// "cannot read file 0x0E00001E: <message()>", or message() itself when it
/// names the file already: NotFound ("file 0x0E00001E not found in
/// archive"), DecompressionFailed ("file 0x0E00001E expands to 600 bytes,
/// but its size prefix declares 601") and Other (get_record's "file
/// 0x0E00001E is of no record type").
std::string file_failure_message(std::uint32_t id, const DatError& error);

/// The name of a kind, as used in the debug forms ("NotFound").
std::string_view kind_name(DatError::Kind kind);
/// The name of a kind, as used in the debug forms ("EndOfData").
std::string_view kind_name(ReadError::Kind kind);

/// The debug form of an I/O error: its kind and message.
std::string debug_string(const IoError& error);
/// The debug form of a read error: its kind, payload and context.
std::string debug_string(const ReadError& error);
/// The debug form of an archive error, such as `NotFound(234881054)` or
/// `PathError { path: "x", source: ... }`.
std::string debug_string(const DatError& error);

/// The debug form of a text: the text between double quotes, with
/// backslash escapes for whatever would not show as itself.
///
/// - a double quote as `\"`, a backslash as `\\`, and line feed, carriage
///   return and tab as `\n`, `\r`, `\t`;
/// - every other control character (Unicode category Cc: U+0000 to U+001F,
///   U+007F to U+009F), every invisible format character (category Cf, such
///   as U+200B, U+202E or U+FEFF) and the separators U+2028 and U+2029 as
///   `\u{..}`, lowercase hex without leading zeros: `\u{1b}`, `\u{202e}`;
/// - a byte that is not part of well-formed UTF-8 as `\x..`: `\xff`;
/// - every other character as itself.
///
/// So the result can be printed to a terminal without a character taking
/// control of it or changing how the text around it reads.
std::string debug_quote(std::string_view text);

/// @name Streaming and test printing
/// Each writes the debug form. GoogleTest finds the PrintTo overloads by
/// argument-dependent lookup.
/// @{
std::ostream& operator<<(std::ostream& os, const IoError& error);    ///< Streams the debug form.
std::ostream& operator<<(std::ostream& os, const ReadError& error);  ///< Streams the debug form.
std::ostream& operator<<(std::ostream& os, const DatError& error);   ///< Streams the debug form.
void PrintTo(const IoError& error, std::ostream* os);                ///< GoogleTest's printer.
void PrintTo(const ReadError& error, std::ostream* os);              ///< GoogleTest's printer.
void PrintTo(const DatError& error, std::ostream* os);               ///< GoogleTest's printer.
/// @}

}  // namespace vennick::dat

/// @cond internal (fmt support, outside the reference)
namespace vennick::dat::detail {
/// Accepts "{}" and "{:?}"; both print the debug form.
struct DebugFormatter {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '?') ++it;
    return it;
  }
};
}  // namespace vennick::dat::detail

// fmt prints an IoError's debug form for "{}" and "{:?}".
template <>
struct fmt::formatter<vennick::dat::IoError> : vennick::dat::detail::DebugFormatter {
  auto format(const vennick::dat::IoError& e, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", vennick::dat::debug_string(e));
  }
};
// fmt prints a ReadError's debug form for "{}" and "{:?}".
template <>
struct fmt::formatter<vennick::dat::ReadError> : vennick::dat::detail::DebugFormatter {
  auto format(const vennick::dat::ReadError& e, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", vennick::dat::debug_string(e));
  }
};
// fmt prints a DatError's debug form for "{}" and "{:?}".
template <>
struct fmt::formatter<vennick::dat::DatError> : vennick::dat::detail::DebugFormatter {
  auto format(const vennick::dat::DatError& e, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", vennick::dat::debug_string(e));
  }
};
/// @endcond
