/*
 * Writes JSON piece by piece as the calls come. `empty_` keeps one flag per open container, true
 * until its first item, from which start_item() places commas, line breaks and indents. Each close
 * must pair with an open, and each key must be followed by its value.
 */
#include "output/json_stream.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>

namespace vdat {

// Invalid UTF-8 is replaced, where dump() would by default throw.
std::string json_quoted(std::string_view text) {
  // A string value owns no other values: destroying it allocates nothing.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void JsonStream::EscapingSink::write(std::string_view text) {
  const std::string quoted = json_quoted(text);
  // The surrounding quotes are cut off, so that successive pieces join inside one string.
  out_.write(std::string_view(quoted).substr(1, quoted.size() - 2));
}

void JsonStream::start_item() {
  // A value after its key continues that item, so no separator goes before it.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;
  if (layout_ == Layout::one_line) {
    if (!empty_.back()) out_.write(",");
    empty_.back() = false;
    return;
  }
  out_.write(empty_.back() ? "\n" : ",\n");
  empty_.back() = false;
  out_.write(std::string(2 * empty_.size(), ' '));
}

void JsonStream::open(char bracket) {
  start_item();
  out_.write(std::string_view(&bracket, 1));
  empty_.push_back(true);
}

void JsonStream::close(char bracket) {
  const bool was_empty = empty_.back();
  empty_.pop_back();
  // An empty container closes on the same line, as [] or {}. Otherwise the bracket lines up with
  // the parent's depth, its own flag being popped already.
  if (!was_empty && layout_ == Layout::indented) {
    out_.write("\n");
    out_.write(std::string(2 * empty_.size(), ' '));
  }
  out_.write(std::string_view(&bracket, 1));
}

void JsonStream::key(std::string_view name) {
  start_item();
  out_.write(json_quoted(name));
  out_.write(layout_ == Layout::indented ? ": " : ":");
  after_key_ = true;
}

void JsonStream::value(std::string_view text) {
  start_item();
  out_.write(json_quoted(text));
}

void JsonStream::signed_value(std::int64_t number) {
  start_item();
  out_.write(fmt::format("{}", number));
}

void JsonStream::unsigned_value(std::uint64_t number) {
  start_item();
  out_.write(fmt::format("{}", number));
}

void JsonStream::value(bool flag) {
  start_item();
  out_.write(flag ? "true" : "false");
}

void JsonStream::value(std::nullptr_t) {
  start_item();
  out_.write("null");
}

}  // namespace vdat
