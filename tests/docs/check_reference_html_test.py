"""scripts/check-reference-html: each fault it exists for, on a small set of
pages shaped as Doxygen writes them, fails it; the sound set passes."""

import importlib.machinery
import importlib.util
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "check-reference-html"
loader = importlib.machinery.SourceFileLoader("check_reference_html", str(SCRIPT))
spec = importlib.util.spec_from_loader(loader.name, loader)
checker = importlib.util.module_from_spec(spec)
loader.exec_module(checker)


def page(title, body):
    return (f"<html><head><title>vennick-dat: {title}</title></head><body>"
            f'<div class="header"><div class="headertitle"><div class="title">{title}</div></div></div>'
            f'<div class="contents">{body}</div></body></html>')


def row(link, text, desc):
    return f'<tr id="row_0_"><td class="entry"><a class="el" href="{link}">{text}</a></td><td class="desc">{desc}</td></tr>'


HEADER = """#pragma once
/// @file
/// Reader: the read cursor.
///
/// | off | size | field |
/// |-----|------|-------|
/// | 0   | 4    | id    |

namespace vennick::dat {}
"""

SOUND = {
    "index.html": page("vennick-dat", '<p>See <a href="classvennick_1_1dat_1_1Reader.html#read">read</a>.</p>'
                                      # Code may hold what prose may not: a backquote, an entity, --.
                                      "<p>Pages 1&ndash;2; <code>vdat ls --json</code>, <tt>a`b</tt>.</p>"
                                      '<div class="fragment"><div class="line">echo `date` &amp;rsquo;</div></div>'),
    "annotated.html": page("Class List", "<table>" + row("classvennick_1_1dat_1_1Reader.html", "Reader", "The read cursor") + "</table>"),
    "files.html": page("File List", "<table>" + row("reader_8hpp.html", "reader.hpp", "Reader: the read cursor") + "</table>"),
    "namespaces.html": page("Namespace List", "<table>" + row("namespacevennick_1_1dat.html", "dat", "The reader of the archive") + "</table>"),
    "namespacevennick_1_1dat.html": page("vennick::dat Namespace Reference",
                                         '<div class="textblock"><p>The reader of the archive.</p></div>'),
    "reader_8hpp.html": page("reader.hpp File Reference",
                             '<div class="textblock"><p>Reader: the read cursor.</p>'
                             '<table class="markdownTable"><tr><td>0</td><td>4</td><td>id</td></tr></table></div>'),
    "classvennick_1_1dat_1_1Reader.html": page(
        "vennick::dat::Reader Class Reference",
        '<table class="memberdecls">'
        '<tr class="memitem:read"><td class="memItemRight"><a class="el" href="#read">read</a></td></tr>'
        '<tr class="memdesc:read"><td class="mdescRight">Reads one byte. <br /></td></tr></table>'
        '<a id="read"></a><div class="memdoc"><p>Reads one byte; EndOfData when none remains.</p></div>'),
}


class CheckReferenceHtmlTest(unittest.TestCase):
    def faults(self, changes=None, header=HEADER):
        pages = dict(SOUND)
        for name, (old, new) in (changes or {}).items():
            self.assertIn(old, pages[name])
            pages[name] = pages[name].replace(old, new)
        with tempfile.TemporaryDirectory() as tmp:
            html_dir, header_dir = Path(tmp, "html"), Path(tmp, "include")
            html_dir.mkdir()
            header_dir.mkdir()
            for name, text in pages.items():
                (html_dir / name).write_text(text, encoding="utf-8")
            (header_dir / "reader.hpp").write_text(header, encoding="utf-8")
            return checker.check(html_dir, header_dir)

    def test_sound_pages_pass(self):
        self.assertEqual(self.faults(), [])

    def test_each_fault_is_reported(self):
        cases = [
            ("a link to a missing anchor",
             {"index.html": ('#read"', '#nested-classes"')}, "missing anchor classvennick_1_1dat_1_1Reader.html#nested-classes"),
            ("a link to a missing page",
             {"index.html": ("classvennick_1_1dat_1_1Reader.html#read", "gone.html")}, "missing file gone.html"),
            ("a page without a title",
             {"files.html": ('<div class="title">File List</div>', "")}, "files.html: no page heading"),
            ("a class without a brief",
             {"annotated.html": ("The read cursor", "")}, "Reader has no brief"),
            ("an empty namespace list",
             {"namespaces.html": (row("namespacevennick_1_1dat.html", "dat", "The reader of the archive"), "")},
             "namespaces.html: the list is empty"),
            ("a member with a detailed description only",
             {"classvennick_1_1dat_1_1Reader.html": ('<tr class="memdesc:read"><td class="mdescRight">Reads one byte. <br /></td></tr>', "")},
             "no brief in the summary for 'read'"),
            ("a brief cut at an abbreviation",
             {"classvennick_1_1dat_1_1Reader.html": ("Reads one byte. <br />", "Reads one byte, e.g. <br />")},
             "cut after an abbreviation"),
            ("markup shown as text",
             {"namespacevennick_1_1dat.html": ("The reader of the archive.", "&quot;&lt;/tt&gt; and")},
             "markup shows as text"),
            ("a code span Doxygen did not close",
             {"namespacevennick_1_1dat.html": ("The reader of the archive.", "as &lsquo;the entries&rsquo; block` and")},
             "a code span is not closed"),
            ("a character reference shown as text",
             {"namespacevennick_1_1dat.html": ("The reader of the archive.", "field 'magic&amp;rsquo; in")},
             "a character reference shows as text: '&rsquo;'"),
            ("an option's -- as an en dash in a heading",
             {"index.html": ("<p>See", "<h2>vdat info &ndash;json</h2><p>See")},
             "an option's -- shows as an en dash"),
            ("a namespace description borrowed from a header",
             {"namespacevennick_1_1dat.html": ("The reader of the archive.", "Reader: the read cursor. More")},
             "opening comment of reader.hpp"),
        ]
        for what, changes, expected in cases:
            with self.subTest(what):
                faults = self.faults(changes)
                self.assertTrue(any(expected in f for f in faults), faults)

    def test_a_layout_written_as_columns_that_runs_on_is_reported(self):
        columns = HEADER.replace("/// | off | size | field |\n/// |-----|------|-------|\n/// | 0   | 4    | id    |",
                                 "///   off  size  field\n///   0    4     id")
        self.assertEqual(self.faults(header=columns), [])  # not in a paragraph: fine
        faults = self.faults({"reader_8hpp.html": ("<p>Reader: the read cursor.</p>",
                                                   "<p>Reader: the read cursor.</p><p>off size field 0 4 id</p>")},
                             header=columns)
        self.assertTrue(any("reader.hpp:5: the aligned line 'off size field'" in f for f in faults), faults)


if __name__ == "__main__":
    unittest.main()
