#pragma once
/// @file
/// The fields of each record type, declared once beside its struct, so that
/// everything that shows, compares, converts or stores records (the JSON and
/// text printers, the record diff, the Python classes, the export schema)
/// walks one list instead of naming the members again.
///
/// A struct describes itself by a specialisation of FieldsOf that holds its
/// name (the Python class, the schema's type), a one-line summary and a
/// tuple of fields in file order:
///
/// ~~~{.cpp}
/// template <>
/// struct FieldsOf<RenderTexture> {
///   static constexpr std::string_view name = "RenderTexture";
///   static constexpr std::string_view summary = "the texture files a render texture is made from";
///   static constexpr auto fields = std::tuple{
///       field("id", &RenderTexture::id, Notation::file_id, "the record's own file id, as stored"),
///       field("textures", &RenderTexture::textures, Notation::file_id, "texture file ids, in file order"),
///   };
/// };
/// ~~~
///
/// What a field holds follows from its member's type (field_kind): a whole
/// number, a UTF-8 string, a list of either, or a map from u32 keys to
/// numbers or to a described struct. A walker recurses into a described
/// struct through its own FieldsOf.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vennick::dat {

/// How a whole number reads for a person.
enum class Notation : std::uint8_t {
  decimal,  ///< 42
  file_id,  ///< 0x0600002A: the value names a file of an archive
};

/// How a list, or a map of structs, is laid out in vdat's text output.
enum class TextLayout : std::uint8_t {
  lines,     ///< its count, then one element (or key) a line, indented
  one_line,  ///< on one line: a list as "count -> a b c", a struct as "key: a=1 b=2 ..."
};

/// One field of a described struct: the member, its name on every surface,
/// and how it is shown.
template <typename Struct, typename Member>
struct FieldInfo {
  using struct_type = Struct;  ///< the described struct
  using member_type = Member;  ///< the member's type, which decides its FieldKind

  std::string_view name;     ///< "textures": the JSON key, the Python attribute, the diff path, the column
  Member Struct::*member;    ///< where the value lives
  Notation notation;         ///< how its whole numbers (or a list's or map's values) read
  TextLayout layout;         ///< for lists and maps of structs
  std::string_view summary;  ///< one line: what it means, for schemas and docstrings

  /// The field of `value`.
  constexpr const Member& of(const Struct& value) const { return value.*member; }
  /// The field of `value`, to write it.
  constexpr Member& of(Struct& value) const { return value.*member; }
};

/// A field described by its name, member, notation, summary and text layout.
template <typename Struct, typename Member>
constexpr FieldInfo<Struct, Member> field(std::string_view name, Member Struct::*member, Notation notation,
                                          std::string_view summary, TextLayout layout = TextLayout::lines) {
  return {name, member, notation, layout, summary};
}

/// The name, summary and fields of `Struct`; specialised beside each described
/// struct with `name`, `summary` and
/// `static constexpr auto fields = std::tuple{field(...), ...};` (file order).
template <typename Struct>
struct FieldsOf;

/// A struct with a field list.
template <typename T>
concept Described = requires {
  FieldsOf<T>::fields;
};

/// Calls `visit(field)` for each field of `Struct`, in file order.
template <Described Struct, typename Visit>
constexpr void for_each_field(Visit&& visit) {
  std::apply([&](const auto&... fields) { (visit(fields), ...); }, FieldsOf<Struct>::fields);
}

/// The number of fields of `Struct`.
template <Described Struct>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(FieldsOf<Struct>::fields)>>;

/// What a field holds, from its member's type.
enum class FieldKind : std::uint8_t {
  integer,      ///< a whole number of at most 32 bits, signed or not
  text,         ///< std::string, UTF-8
  integers,     ///< std::vector of whole numbers, in file order
  texts,        ///< std::vector<std::string>, in file order
  integer_map,  ///< std::unordered_map<u32, whole number>
  struct_map,   ///< std::unordered_map<u32, a described struct>
};

namespace detail {
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsU32Map : std::false_type {};
template <typename V>
struct IsU32Map<std::unordered_map<std::uint32_t, V>> : std::true_type {};
template <typename T>
concept Number = std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 4;
}  // namespace detail

/// The kind of a member of type `Member`; a type no surface knows does not compile.
template <typename Member>
consteval FieldKind field_kind() {
  if constexpr (detail::Number<Member>) {
    return FieldKind::integer;
  } else if constexpr (std::is_same_v<Member, std::string>) {
    return FieldKind::text;
  } else if constexpr (detail::IsVector<Member>::value) {
    using Element = typename Member::value_type;
    static_assert(detail::Number<Element> || std::is_same_v<Element, std::string>,
                  "a list holds whole numbers or strings");
    return detail::Number<Element> ? FieldKind::integers : FieldKind::texts;
  } else if constexpr (detail::IsU32Map<Member>::value) {
    using Value = typename Member::mapped_type;
    static_assert(detail::Number<Value> || Described<Value>, "a map holds whole numbers or described structs");
    return detail::Number<Value> ? FieldKind::integer_map : FieldKind::struct_map;
  } else {
    static_assert(sizeof(Member) == 0, "a field is a number, a string, a list or a map keyed by u32");
  }
}

/// The kind of `Field` (a FieldInfo).
template <typename Field>
inline constexpr FieldKind kind_of = field_kind<typename Field::member_type>();

}  // namespace vennick::dat
