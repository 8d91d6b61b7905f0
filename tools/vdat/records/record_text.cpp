#include "records/record_text.hpp"

#include <fmt/format.h>

#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

#include "records/sorted_keys.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

using Buffer = fmt::memory_buffer;

/// One value: a number as its field's notation reads, or a string quoted
/// with its control characters escaped.
template <typename Value>
void append_value(Buffer& out, const Value& value, Notation notation) {
  if constexpr (std::is_same_v<Value, std::string>) {
    const std::string quoted = debug_quote(value);
    out.append(quoted.data(), quoted.data() + quoted.size());
  } else if (notation == Notation::file_id) {
    fmt::format_to(std::back_inserter(out), "0x{:08X}", static_cast<std::uint32_t>(value));
  } else {
    fmt::format_to(std::back_inserter(out), "{}", value);
  }
}

constexpr bool is_scalar(FieldKind kind) { return kind == FieldKind::integer || kind == FieldKind::text; }

/// Whether each field of `Struct` but its last is a number or a string: a
/// struct written on its key's line (TextLayout::one_line) can end with a
/// list or a map, whose lines follow, but nothing can come after those.
template <Described Struct>
consteval bool scalars_but_last() {
  bool ok = true;
  std::size_t index = 0;
  for_each_field<Struct>([&](const auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    if (++index < field_count<Struct> && !is_scalar(kind_of<Field>)) ok = false;
  });
  return ok;
}

/// Whether each map of structs of `Struct` that TextLayout::one_line puts on
/// its keys' lines holds structs that fit there.
template <Described Struct>
consteval bool key_lines_fit() {
  bool ok = true;
  for_each_field<Struct>([&](const auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    if constexpr (kind_of<Field> == FieldKind::struct_map) {
      using Value = typename Field::member_type::mapped_type;
      if (field.layout == TextLayout::one_line && !scalars_but_last<Value>()) ok = false;
    }
  });
  return ok;
}

/// Writes a record as it goes, walking its fields (record_fields.hpp): a
/// list is written an element at a time, so that the text (far longer than
/// the record) is never held whole.
///
/// A field takes a line of its own, "name: value", indented by its depth; a
/// list or a map gives its count there and its elements follow, two spaces
/// deeper, one a line (TextLayout::lines) or on the field's line after
/// " -> " (TextLayout::one_line: numbers between spaces, strings between
/// commas). A map's keys ascend; a struct under a key follows "key:" two
/// spaces deeper, or with TextLayout::one_line on the key's line as
/// " name=value" for each of its numbers and strings.
class TextWriter {
 public:
  explicit TextWriter(TextSink& out) : out_(out) {}

  /// Hands what is written so far to the sink.
  void flush() {
    out_.write(std::string_view(text_.data(), text_.size()));
    text_.clear();
  }

  /// Each field of `value` on lines of its own, `indent` spaces deep.
  template <Described Struct>
  void fields(const Struct& value, std::size_t indent) {
    static_assert(key_lines_fit<Struct>(), "a struct written on its key's line ends with its only list or map");
    for_each_field<Struct>([&](const auto& field) { this->field(field, field.of(value), indent, false); });
  }

  /// Each field of `value` on the line of its key, which is `indent` deep.
  template <Described Struct>
  void fields_on_key_line(const Struct& value, std::size_t indent) {
    bool line_open = true;
    for_each_field<Struct>([&](const auto& field) {
      this->field(field, field.of(value), indent, true);
      line_open = is_scalar(kind_of<std::remove_cvref_t<decltype(field)>>);
    });
    if (line_open) end_line();
  }

 private:
  /// Text, kept until kFlushSize bytes are held at the end of a line or of
  /// a value on a one-line list.
  void put(std::string_view text) { text_.append(text.data(), text.data() + text.size()); }
  void spaces(std::size_t count) { fmt::format_to(std::back_inserter(text_), "{:{}}", "", count); }
  template <typename Value>
  void put_value(const Value& value, Notation notation) {
    append_value(text_, value, notation);
  }
  void end_line() {
    put("\n");
    flush_when_full();
  }
  /// A long line is handed on in pieces: the sink needs no whole lines, and
  /// a list on one line may be many times the size of the record.
  void flush_when_full() {
    if (text_.size() >= kFlushSize) flush();
  }

  static constexpr std::size_t kFlushSize = 64 * 1024;

  /// One field: its line ("name: " at `indent`, or " name=" / " name: " on
  /// an open key line), then whatever its value needs.
  template <typename Field>
  void field(const Field& field, const typename Field::member_type& member, std::size_t indent, bool on_key_line) {
    constexpr FieldKind kind = kind_of<Field>;
    if (on_key_line) {
      put(" ");
      put(field.name);
      put(is_scalar(kind) ? "=" : ": ");
    } else {
      spaces(indent);
      put(field.name);
      put(": ");
    }
    if constexpr (is_scalar(kind)) {
      put_value(member, field.notation);
      if (!on_key_line) end_line();
    } else if constexpr (kind == FieldKind::integers || kind == FieldKind::texts) {
      list(member, field.notation, field.layout, indent + 2);
    } else if constexpr (kind == FieldKind::integer_map) {
      put_value(member.size(), Notation::decimal);
      end_line();
      for (const auto key : sorted_keys(member)) {
        spaces(indent + 2);
        put_value(key, Notation::decimal);
        put(": ");
        put_value(member.at(key), field.notation);
        end_line();
      }
    } else {
      put_value(member.size(), Notation::decimal);
      end_line();
      for (const auto key : sorted_keys(member)) {
        spaces(indent + 2);
        put_value(key, Notation::decimal);
        put(":");
        if (field.layout == TextLayout::one_line) {
          fields_on_key_line(member.at(key), indent + 2);
        } else {
          end_line();
          fields(member.at(key), indent + 4);
        }
      }
    }
  }

  /// A list's count, then its elements: `indent` deep a line each, or on
  /// this line.
  template <typename List>
  void list(const List& values, Notation notation, TextLayout layout, std::size_t indent) {
    put_value(values.size(), Notation::decimal);
    if (layout == TextLayout::one_line) {
      const std::string_view separator = field_kind<List>() == FieldKind::texts ? ", " : " ";
      bool first = true;
      for (const auto& value : values) {
        put(first ? " -> " : separator);
        first = false;
        put_value(value, notation);
        flush_when_full();
      }
      end_line();
      return;
    }
    end_line();
    for (const auto& value : values) {
      spaces(indent);
      put_value(value, notation);
      end_line();
    }
  }

  TextSink& out_;
  Buffer text_;
};

/// Gives each value of a record, as its text shows it, to a visit, with the
/// path the record's JSON names it by; the path is kept in one string that
/// grows and shrinks as the walk goes down and up.
class ShownValueWalker {
 public:
  explicit ShownValueWalker(const std::function<void(const ShownValue&)>& visit) : visit_(visit) {}

  template <Described Struct>
  void fields(const Struct& value) {
    for_each_field<Struct>([&](const auto& field) {
      const std::size_t mark = path_.size();
      if (!path_.empty()) path_ += '.';
      path_ += field.name;
      member(field.of(value), field.notation);
      path_.resize(mark);
    });
  }

 private:
  template <typename Member>
  void member(const Member& member, Notation notation) {
    constexpr FieldKind kind = field_kind<Member>();
    if constexpr (kind == FieldKind::integer || kind == FieldKind::text) {
      value(member, notation);
    } else if constexpr (kind == FieldKind::integers || kind == FieldKind::texts) {
      for (std::size_t i = 0; i < member.size(); ++i) {
        const std::size_t mark = indexed(i);
        value(member[i], notation);
        path_.resize(mark);
      }
    } else {
      for (const std::uint32_t key : sorted_keys(member)) {
        const std::size_t mark = indexed(key);
        const std::size_t key_mark = path_.size();
        path_ += ".key";
        value(key, Notation::decimal);
        path_.resize(key_mark);
        if constexpr (kind == FieldKind::integer_map) {
          value(member.at(key), notation);
        } else {
          fields(member.at(key));
        }
        path_.resize(mark);
      }
    }
  }

  /// Appends "[index]"; returns the path's length before it.
  std::size_t indexed(std::uint64_t index) {
    const std::size_t mark = path_.size();
    fmt::format_to(std::back_inserter(path_), "[{}]", index);
    return mark;
  }

  template <typename Value>
  void value(const Value& value, Notation notation) {
    if constexpr (std::is_same_v<Value, std::string>) {
      visit_({path_, value, std::nullopt});
    } else {
      text_.clear();
      if (notation == Notation::file_id) {
        fmt::format_to(std::back_inserter(text_), "0x{:08X}", static_cast<std::uint32_t>(value));
      } else {
        fmt::format_to(std::back_inserter(text_), "{}", value);
      }
      std::optional<std::uint32_t> u32;
      if constexpr (std::is_same_v<Value, std::uint32_t>) u32 = value;
      visit_({path_, std::string_view(text_.data(), text_.size()), u32});
    }
  }

  const std::function<void(const ShownValue&)>& visit_;
  std::string path_;
  Buffer text_;
};

}  // namespace

void write_record_text(const Record& record, TextSink& out) {
  TextWriter writer(out);
  std::visit([&](const auto& r) { writer.fields(r, 0); }, record);
  writer.flush();
}

std::string record_to_text(const Record& record) {
  StringSink text;
  write_record_text(record, text);
  return text.text();
}

void for_each_shown_value(const Record& record, const std::function<void(const ShownValue&)>& visit) {
  ShownValueWalker walker(visit);
  std::visit([&](const auto& r) { walker.fields(r); }, record);
}

}  // namespace vdat
