/*
 * Renders a comparison as a page in one forward pass over the report: head with styles, summary
 * table, filter box, header changes, one list per class, then the script. Archive names,
 * difference texts, notes and record changes are escaped on the way out, either as a whole string
 * by html or piece by piece through HtmlSink. The RecordSource is asked for a pair's record
 * changes only while that pair's list item is being written. The string form runs the same writer
 * into a StringSink.
 */
#include "diff/diff_html.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "cli/console.hpp"
#include "cli/id_syntax.hpp"
#include "diff/diff_notation.hpp"

namespace vdat {

namespace {

// Works byte by byte: the bytes of a multi-byte UTF-8 character are all above 0x7F, so they pass
// through unchanged. Escape a text exactly once, since a second pass turns "&amp;" into
// "&amp;amp;".
std::string html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

/// Writes what it is given escaped for HTML.
class HtmlSink final : public TextSink {
 public:
  explicit HtmlSink(TextSink& out) : out_(out) {}
  // Each piece is escaped by itself, which gives the same result wherever the text is split,
  // because every character is replaced independently of its neighbours.
  void write(std::string_view text) override { out_.write(html(text)); }

 private:
  TextSink& out_;
};

constexpr std::string_view kStyle = R"(
body { font: 15px/1.45 system-ui, sans-serif; color: #1d1f21; margin: 0 auto; padding: 1rem; max-width: 1100px; }
h1 { font-size: 1.4rem; } h2 { font-size: 1.15rem; margin-top: 1.5rem; }
code, li { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 13px; }
table { border-collapse: collapse; } th, td { padding: .2rem .8rem; border-bottom: 1px solid #d8dbe0; text-align: left; }
td.num { text-align: right; } ul { padding-left: 1.2rem; } li { margin: .15rem 0; word-break: break-all; }
ul.changes { list-style: none; padding-left: 1.5rem; color: #3d4650; }
.added { color: #2e7d32; } .removed, .unreadable { color: #b3261e; } .changed, .metadata { color: #8a5a00; }
#filter { font: inherit; padding: .3rem .5rem; width: min(30rem, 100%); }
)";

// Hides the items whose text does not hold what is typed; nothing else.
constexpr std::string_view kScript = R"(
document.getElementById("filter-box").hidden = false;
document.getElementById("filter").addEventListener("input", function (e) {
  var q = e.target.value.toLowerCase();
  document.querySelectorAll("li.item").forEach(function (li) {
    li.hidden = q !== "" && li.textContent.toLowerCase().indexOf(q) < 0;
  });
});
)";

}  // namespace

void write_diff_html(const DiffReport& report, const std::string& old_archive, const std::string& new_archive,
                     const RecordSource& records, TextSink& out) {
  // Checks the format string at compile time but escapes nothing, so an argument that may hold
  // markup has to go through html first.
  const auto put = [&out]<typename... Args>(fmt::format_string<Args...> format, Args&&... args) {
    out.write(fmt::format(format, std::forward<Args>(args)...));
  };
  // The style sheet is passed as an argument, not as part of the format string, so fmt does not
  // read its braces as replacement fields.
  put("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>vdat diff: {} -> {}</title>\n<style>{}</style>\n</head>\n<body>\n",
      html(shown(old_archive)), html(shown(new_archive)), kStyle);
  put("<h1>What changed</h1>\n<p>old <code>{}</code> &rarr; new <code>{}</code></p>\n", html(shown(old_archive)),
      html(shown(new_archive)));
  put("<table id=\"summary\">\n");
  // Classes with a count of zero get a row here too, while the lists below leave them out.
  for (DiffClass kind : kDiffClasses) {
    put("<tr><th class=\"{0}\">{0}</th><td class=\"num\">{1}</td></tr>\n", class_name(kind),
        report.summary.count(kind));
  }
  put("<tr><th>unchanged</th><td class=\"num\">{}</td></tr>\n</table>\n", report.summary.unchanged);
  put("<p id=\"filter-box\" hidden><input id=\"filter\" type=\"search\" placeholder=\"Filter\" "
      "aria-label=\"Filter the changes\"></p>\n");
  if (!report.header.empty()) {
    put("<h2 class=\"header\">header ({})</h2>\n<ul id=\"header\">\n", report.header.size());
    for (const HeaderChange& change : report.header)
      put("<li class=\"item\">{}</li>\n", html(header_change_text(change)));
    put("</ul>\n");
  }
  for (DiffClass kind : kDiffClasses) {
    if (report.summary.count(kind) == 0) continue;
    put("<h2 class=\"{0}\">{0} ({1})</h2>\n<ul id=\"{0}\">\n", class_name(kind), report.summary.count(kind));
    // One pass over the differences per class, so each list keeps the order the report has.
    for (const FileDifference& d : report.differences) {
      if (d.kind != kind) continue;
      put("<li class=\"item\">{}  {}", format_id(d.id), html(difference_text(d)));
      if (d.kind == DiffClass::Changed && d.record_type) {
        // One pair of records at a time, as the text and JSON reports take them.
        const RecordComparison compared = records(d);
        put("\n<ul class=\"changes\">\n");
        for (const std::string& note : record_notes(compared)) put("<li>{}</li>\n", html(note));
        for (const RecordChange& change : compared.changes) {
          out.write("<li>");
          // The change is escaped while it is being written, without first being joined into one
          // string.
          HtmlSink escaped(out);
          write_record_change_text(change, escaped);
          out.write("</li>\n");
        }
        put("</ul>\n");
      }
      // The item closes after its nested list, so the filter, which tests the item's whole text,
      // also finds words in the record changes.
      put("</li>\n");
    }
    put("</ul>\n");
  }
  // Comes last because the script looks up the filter box as soon as it runs, so the box must
  // already be in the page.
  put("<script>{}</script>\n</body>\n</html>\n", kScript);
}

std::string diff_to_html(const DiffReport& report, const std::string& old_archive, const std::string& new_archive,
                         const RecordSource& records) {
  StringSink page;
  write_diff_html(report, old_archive, new_archive, records, page);
  return page.text();
}

}  // namespace vdat
