#include "serve/byte_ranges.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace vdat::serve {

namespace {

// More ranges than a reader of one file asks for: the field is ignored.
constexpr std::size_t kMaxRanges = 32;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

/// Digits only, no sign, no overflow.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

/// [first, last] inclusive, inside the file.
struct Span {
  std::uint64_t first;
  std::uint64_t last;
};

/// One "a-b", "a-" or "-n" against `size`: the span it covers inside the
/// file (nothing when it lies wholly outside), or false when malformed.
bool parse_spec(std::string_view spec, std::uint64_t size, std::optional<Span>& out) {
  out.reset();
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view left = trim(spec.substr(0, dash));
  const std::string_view right = trim(spec.substr(dash + 1));
  if (left.empty()) {  // the last n bytes
    const auto suffix = number(right);
    if (!suffix) return false;
    if (*suffix > 0 && size > 0) out = Span{size - std::min(*suffix, size), size - 1};
    return true;
  }
  const auto first = number(left);
  if (!first) return false;
  std::optional<std::uint64_t> last;
  if (!right.empty()) {
    last = number(right);
    if (!last || *last < *first) return false;
  }
  if (*first < size) out = Span{*first, std::min(last.value_or(size - 1), size - 1)};
  return true;
}

}  // namespace

RangeAnswer answer_range(std::string_view header, std::uint64_t size) {
  const RangeAnswer whole{};
  header = trim(header);
  if (header.empty()) return whole;
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() ||
      !std::equal(kUnit.begin(), kUnit.end(), header.begin(), [](char a, char b) { return a == (b | 0x20); }))
    return whole;
  header.remove_prefix(kUnit.size());

  std::vector<Span> spans;
  std::size_t specs = 0;
  while (!header.empty()) {
    const auto comma = header.find(',');
    const std::string_view spec = trim(header.substr(0, comma));
    header.remove_prefix(comma == std::string_view::npos ? header.size() : comma + 1);
    if (spec.empty()) continue;  // "a-b, ,c-d": empty elements are allowed
    if (++specs > kMaxRanges) return whole;
    std::optional<Span> span;
    if (!parse_spec(spec, size, span)) return whole;
    if (span) spans.push_back(*span);
  }
  if (specs == 0) return whole;
  if (spans.empty()) return {RangeAnswer::Kind::Unsatisfiable, 0, 0};

  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
  Span merged = spans.front();
  for (const Span& s : spans) {
    if (s.first > merged.last + 1) return whole;  // two separate spans: not sent as parts
    merged.last = std::max(merged.last, s.last);
  }
  return {RangeAnswer::Kind::Part, merged.first, merged.last - merged.first + 1};
}

}  // namespace vdat::serve
