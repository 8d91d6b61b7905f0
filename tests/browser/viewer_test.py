"""The vdat viewer in headless Chromium: each view opened by its deep link on
the demo archive, on a pair of versions and on one record of 300,000 ids,
checked for what a person sees, with a screenshot of each view saved under
the output directory, at a desktop's width and at a phone's (390 px).

    viewer_test.py --vdat PATH --fixture PATH --demo PATH --out DIR
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

HOSTILE = "<img src=x onerror=alert(1)>"
ARGS = None


class Server:
    """vdat serve ARCHIVES... on a free loopback port."""

    def __init__(self, *archives):
        self.process = subprocess.Popen([ARGS.vdat, "serve", *archives], stdout=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().strip()
        if not self.url.startswith("http://127.0.0.1:"):
            raise RuntimeError("vdat serve printed no URL: %r" % self.url)
        self.url = self.url.rstrip("/")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=30)


class ViewerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vdat-browser-")
        subprocess.run([ARGS.fixture, cls.work], check=True)
        demo = os.path.join(cls.work, "demo.dat")
        subprocess.run([ARGS.demo, demo], check=True)
        cls.demo = Server(demo)
        cls.pair = Server(os.path.join(cls.work, "old.dat"), os.path.join(cls.work, "new.dat"))
        cls.same = Server(demo, demo)
        cls.apart = Server(os.path.join(cls.work, "old.dat"), demo)  # thousands of files added
        cls.large = Server(os.path.join(cls.work, "large-record.dat"))
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--user-data-dir=" + os.path.join(cls.work, "profile")):
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.driver.set_window_size(1280, 1000)
        os.makedirs(ARGS.out, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        statuses = (cls.demo.stop(), cls.pair.stop(), cls.same.stop(), cls.large.stop(), cls.apart.stop())
        shutil.rmtree(cls.work, ignore_errors=True)
        if statuses != (0, 0, 0, 0, 0):
            raise AssertionError("vdat serve exited with %s" % (statuses,))

    def open(self, server, path):
        started = time.monotonic()
        self.driver.get(server.url + path)
        WebDriverWait(self.driver, 30, poll_frequency=0.02).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#view[data-ready]"))
        return time.monotonic() - started

    def ready_ms(self):
        """Milliseconds from the start of the page's navigation to its view being usable."""
        return self.driver.execute_script("return performance.getEntriesByName('view-ready').at(-1).startTime")

    def shot(self, name):
        path = os.path.join(ARGS.out, name + ".png")
        self.driver.save_screenshot(path)
        print("screenshot:", path)

    def tearDown(self):
        # The page's own scripts and styles only: nothing the policy refused, no script error.
        # (An error status of the API is an answer the page shows, not a fault.)
        for entry in self.driver.get_log("browser"):
            message = entry["message"]
            if entry["level"] == "SEVERE" and "the server responded with a status of 4" not in message:
                self.fail("browser console: " + message)

    def texts(self, selector):
        return [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, selector)]

    def test_overview(self):
        seconds = self.open(self.demo, "/")
        print("overview of the demo archive ready in %.2f s" % seconds)
        page = self.driver.find_element(By.TAG_NAME, "main").text
        self.assertIn("vennick demo", page)
        self.assertIn("76656E6E69636B2064656D6F00000000", page)
        self.assertIn("compressed share", page)
        rows = self.texts("#by-type tbody tr")
        self.assertTrue(any(r.startswith("TabooTable") for r in rows), rows)
        WebDriverWait(self.driver, 30).until(lambda d: "blocks of 1,024 bytes" in d.find_element(By.TAG_NAME, "main").text)
        width = self.driver.execute_script("return document.getElementById('block-map').width")
        self.assertGreater(width, 0)
        self.assertEqual(self.texts("#nav a"), ["Overview", "Files"])  # one archive: no diff
        self.shot("overview")
        self.driver.execute_script("document.getElementById('block-map').scrollIntoView()")
        self.shot("overview-pictures")

    def test_overview_on_a_phone(self):
        self.driver.set_window_size(390, 844)
        try:
            self.open(self.demo, "/")
            overflow = self.driver.execute_script(
                "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
            self.assertLessEqual(overflow, 1)
            self.shot("overview-phone")
        finally:
            self.driver.set_window_size(1280, 1000)

    def test_files_filtered_by_prefix(self):
        self.open(self.demo, "/files?prefix=0x0E00")
        ids = self.texts("#file-list tbody td:first-child")
        self.assertTrue(ids)
        self.assertTrue(all(i.startswith("0x0E00") for i in ids), ids)
        self.assertIn("of 120", self.driver.find_element(By.CSS_SELECTOR, ".page-status").text)
        self.assertEqual(self.driver.find_element(By.ID, "prefix").get_attribute("value"), "0x0E00")
        self.shot("files")

    def test_a_file_opens_by_its_id(self):
        for typed, heading, error in (("0x0e00001e", "File 0x0e00001e", None),
                                      ("234881054", "File 234881054", None),
                                      ("0x7F000001", "File 0x7F000001", "not found"),
                                      ("0x12G", "File 0x12G", "not a file id")):
            self.open(self.demo, "/files")
            box = self.driver.find_element(By.ID, "open-id")
            box.send_keys(typed, Keys.ENTER)
            WebDriverWait(self.driver, 30).until(
                lambda d: d.find_elements(By.CSS_SELECTOR, "#view[data-ready][data-view=files] h1")
                and d.find_element(By.TAG_NAME, "h1").text == heading)
            errors = " ".join(self.texts(".error")).lower()
            if error:
                self.assertIn(error, errors)
            else:
                self.assertEqual(errors, "")
                self.assertIn("TabooTable", self.driver.find_element(By.ID, "entry").text)

    def test_record_fields_select_their_bytes(self):
        self.open(self.pair, "/file/0x0E00001E")
        field = self.driver.find_element(By.CSS_SELECTOR, '[data-path="entries[1].banned_patterns[0]"]')
        # The hostile pattern is shown as its characters; no element was made of it.
        self.assertEqual(field.find_element(By.CSS_SELECTOR, ".value").text, HOSTILE)
        self.assertEqual(self.driver.execute_script("return document.querySelectorAll('img').length"), 0)
        invisible = self.driver.find_element(By.CSS_SELECTOR, '[data-path="entries[1].banned_patterns[1]"] .value').text
        self.assertEqual(invisible, "bell\\u{7} and \\u{202e}reversed")
        field.click()
        length = int(field.get_attribute("title").split("+")[1])
        selected = self.driver.find_elements(By.CSS_SELECTOR, "#hex .b.sel")
        self.assertEqual(len(selected), length)
        self.assertIn("entries[1].banned_patterns[0]", self.driver.find_element(By.ID, "selected-field").text)
        self.assertIn("text", self.driver.find_element(By.ID, "readings").text)
        self.assertIn(HOSTILE, self.driver.find_element(By.CSS_SELECTOR, ".reading-text").text)
        self.driver.execute_script("document.getElementById('h-fields').scrollIntoView()")
        self.shot("file-field-selected")

        # Selecting bytes shows the field: the first byte is in "id".
        self.driver.find_element(By.CSS_SELECTOR, '#hex .b[data-o="0"]').click()
        self.assertIn("field id ", self.driver.find_element(By.ID, "selected-field").text)
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, '[data-path="id"]').get_attribute("class"), "current")
        # Shift + arrow keys extend it; four bytes read as the id.
        hexview = self.driver.find_element(By.ID, "hex")
        for _ in range(3):
            hexview.send_keys(Keys.SHIFT, Keys.ARROW_RIGHT)
        self.assertIn("234881054", self.driver.find_element(By.CSS_SELECTOR, ".reading-u32").text)
        self.assertIn("sel=0-4", self.driver.current_url)
        self.shot("file-bytes-selected")

    def test_deep_link_to_a_selection(self):
        self.open(self.pair, "/file/0x15000001?sel=9-8")
        self.assertIn("field textures ", self.driver.find_element(By.ID, "selected-field").text)
        # File ids read in hex, as vdat show writes them; other numbers in decimal.
        value = lambda path: self.driver.find_element(By.CSS_SELECTOR, '[data-path="%s"] .value' % path).text
        self.assertEqual((value("id"), value("textures[0]"), value("unknown")), ("0x15000001", "0x05000001", "-1"))
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#hex .b.sel")), 8)

    def test_large_file_scrolls_its_hex(self):
        self.open(self.pair, "/file/0x03000001")
        status = lambda: self.driver.find_element(By.CSS_SELECTOR, "#h-bytes + .pager .page-status").text
        self.assertRegex(status(), r"^bytes 0–\d+ of 300,000$")
        # Only the rows on screen are in the page, wherever the box is scrolled.
        self.assertLess(len(self.driver.find_elements(By.CSS_SELECTOR, "#hex .row")), 64)
        self.assertIn("no parser", self.driver.find_element(By.TAG_NAME, "main").text.lower())
        self.driver.execute_script("const h = document.getElementById('hex'); h.scrollTop = h.scrollHeight")
        WebDriverWait(self.driver, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, '#hex .b[data-o="299999"]'))
        WebDriverWait(self.driver, 10).until(lambda d: "··" not in d.find_element(By.ID, "hex").text)
        self.assertLess(len(self.driver.find_elements(By.CSS_SELECTOR, "#hex .row")), 64)
        self.assertTrue(status().endswith("–299,999 of 300,000"), status())
        # Going to an offset selects its byte and brings it on screen.
        box = self.driver.find_element(By.ID, "hex-goto")
        box.send_keys("0x1F0", Keys.ENTER)
        WebDriverWait(self.driver, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, '#hex .b.sel[data-o="496"]'))
        self.assertIn("sel=496-1", self.driver.current_url)

    def test_damaged_files_show_an_error_panel(self):
        self.open(self.pair, "/file/0x0E010002")
        panel = self.driver.find_element(By.CSS_SELECTOR, ".error")
        self.assertIn("does not parse as QualityFilter", panel.text)
        self.assertTrue(self.driver.find_elements(By.CSS_SELECTOR, "#hex .b[data-o='0']"))  # what was read
        self.shot("file-parse-error")
        self.open(self.pair, "/file/0x02000001")
        panels = self.texts(".error")
        self.assertTrue(any("a block lies past the end of the archive file" in p for p in panels), panels)
        self.shot("file-read-error")

    def test_diff_lists_the_classes(self):
        self.open(self.pair, "/diff")
        summary = self.driver.find_element(By.ID, "diff-summary").text
        for line in ("added 1", "removed 1", "changed 3", "metadata 1", "unreadable 1"):
            self.assertIn(line, summary)
        self.assertIn("0x01000FFF", self.driver.find_element(By.ID, "class-added").text)
        self.assertIn("RenderTexture", self.driver.find_element(By.ID, "class-changed").text)
        # In the words of vdat diff: the header fields, the entry fields, flags in hex.
        self.assertIn('version_string "serve 1" -> "serve 2"', self.driver.find_element(By.ID, "header-changes").text)
        self.assertIn("0x01000009 timestamp 1009 -> 5000", self.driver.find_element(By.ID, "class-metadata").text)
        self.assertIn("new: a block lies past the end of the archive file", self.driver.find_element(By.ID, "class-unreadable").text)
        self.shot("diff")
        # A pattern NEW adds is markup: shown as its characters, no script made of it.
        self.open(self.pair, "/diff/0x0E00001E")
        self.assertIn("<script>alert(2)</script>", self.driver.find_element(By.ID, "record-changes").text)
        # A C1 control is escaped as the console escapes it, in the changes and in the JSON.
        self.assertIn('"c1 \\u{9b}[31m"', self.driver.find_element(By.ID, "record-changes").text)
        self.driver.find_element(By.CSS_SELECTOR, "#records-json summary").click()
        new_json = self.driver.find_elements(By.CSS_SELECTOR, "pre.json")[1].text
        self.assertIn('"c1 \\u{9b}[31m"', new_json)
        self.assertNotIn("\u009b", new_json)
        self.assertEqual(self.driver.execute_script(
            "return [...document.scripts].filter((s) => !s.src.includes('/assets/')).length"), 0)

    def test_diff_of_one_record(self):
        self.open(self.pair, "/diff/0x15000001")
        changes = self.driver.find_element(By.ID, "record-changes").text
        # The line vdat diff --records writes: ids in hex, as everywhere else.
        self.assertEqual(changes, "textures: added 0x05000003")
        self.driver.find_element(By.CSS_SELECTOR, "#records-json summary").click()
        new_json = self.driver.find_elements(By.CSS_SELECTOR, "pre.json")[1].text
        self.assertIn('"textures": [\n', new_json)
        # File ids in hex, as everywhere else.
        self.assertIn('"id": 0x15000001', new_json)
        self.assertIn("0x05000003", new_json)
        self.assertIn("first differing byte at offset", self.driver.find_element(By.ID, "byte-diff").text)
        self.shot("diff-record")

    def resources(self):
        return self.driver.execute_script("return performance.getEntriesByType('resource').map((r) => r.name)")

    def test_a_record_of_300000_ids_opens_at_once(self):
        seconds = self.open(self.large, "/file/0x15000002")
        print("record of 300,000 texture ids interactive %.0f ms after navigation (%.2f s seen by the test)"
              % (self.ready_ms(), seconds))
        nodes = self.driver.execute_script("return document.getElementsByTagName('*').length")
        print("  %d elements in the page" % nodes)
        for name, ms in self.driver.execute_script(
                "return performance.getEntriesByType('resource').filter((r) => r.name.includes('/api/'))"
                ".map((r) => [r.name.replace(location.origin, ''), r.duration])"):
            print("  %6.0f ms %s" % (ms, name))
        self.assertLess(nodes, 3000)
        self.assertIn("The field list was cut at 20,000", self.driver.find_element(By.ID, "fields-cut").text)
        # The entry and a page of fields; never the whole record.
        fetched = self.resources()
        self.assertFalse([u for u in fetched if u.endswith("/files/0x15000002")], fetched)
        self.assertTrue(any("/fields?offset=0&limit=" in u for u in fetched), fetched)
        # The first page of fields is asked for beside the entry, not after it.
        started = dict(self.driver.execute_script(
            "return performance.getEntriesByType('resource').map((r) => [r.name.replace(location.origin, ''), r.startTime])"))
        self.assertLessEqual(started["/api/archives/0/files/0x15000002/fields?offset=0&limit=256"],
                             started["/api/archives/0/files/0x15000002?record=0"])
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#field-tree [data-i]")
        self.assertLess(len(rows), 80)
        self.assertEqual(self.driver.execute_script("return document.querySelectorAll('#field-tree [tabindex], #field-tree button').length"), 0)
        started = time.monotonic()
        self.driver.find_element(By.CSS_SELECTOR, '[data-path="textures[5]"]').click()
        WebDriverWait(self.driver, 10, poll_frequency=0.01).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#hex .b.sel")) == 4)
        print("  a field selected in %.3f s" % (time.monotonic() - started))
        self.assertIn("0x05000005", self.driver.find_element(By.CSS_SELECTOR, ".reading-u32").text)
        # The tree's last rows arrive as they scroll into view.
        started = time.monotonic()
        self.driver.execute_script("const t = document.getElementById('field-tree'); t.scrollTop = t.scrollHeight")
        WebDriverWait(self.driver, 10, poll_frequency=0.01).until(lambda d: d.find_elements(By.CSS_SELECTOR, '[data-path="textures[19999]"]'))
        print("  the end of the field tree drawn in %.3f s" % (time.monotonic() - started))
        self.shot("large-record")
        # Bytes past the cut: the server names the field holding them.
        box = self.driver.find_element(By.ID, "hex-goto")
        box.send_keys("1000000", Keys.ENTER)
        WebDriverWait(self.driver, 10).until(
            lambda d: d.find_element(By.ID, "selected-field").text.startswith("field textures "))
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, "#field-tree .current").get_attribute("data-path"), "textures")

    def test_pressing_a_byte_never_scrolls_the_page(self):
        self.open(self.pair, "/file/0x0E00001E")
        hexview = self.driver.find_element(By.ID, "hex")
        self.driver.execute_script("window.scrollTo(0, arguments[0].getBoundingClientRect().top + scrollY - 300)", hexview)
        before = self.driver.execute_script("return scrollY")
        field_box = self.driver.execute_script("return document.getElementById('field-tree').scrollTop")
        cell = self.driver.find_element(By.CSS_SELECTOR, '#hex .b[data-o="40"]')
        ActionChains(self.driver).click_and_hold(cell).perform()
        self.assertEqual(self.driver.execute_script("return scrollY"), before)
        # Rows redrawn under a held, still pointer do not extend the selection.
        self.driver.execute_script("const h = document.getElementById('hex'); h.scrollTop += 60")
        time.sleep(0.2)
        ActionChains(self.driver).release().perform()
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#hex .b.sel")), 1)
        self.assertEqual(self.driver.execute_script("return scrollY"), before)
        self.assertIn("sel=40-1", self.driver.current_url)
        # A drag selects from the press to the pointer.
        self.driver.execute_script("document.getElementById('hex').scrollTop = 0")
        start = self.driver.find_element(By.CSS_SELECTOR, '#hex .b[data-o="16"]')
        end = self.driver.find_element(By.CSS_SELECTOR, '#hex .b[data-o="21"]')
        ActionChains(self.driver).click_and_hold(start).move_to_element(end).release().perform()
        self.assertIn("sel=16-6", self.driver.current_url)
        self.assertEqual(self.driver.execute_script("return scrollY"), before)
        # The readings sit right below the selected bytes.
        gap = self.driver.execute_script(
            "return document.getElementById('readings').getBoundingClientRect().top - document.querySelector('#hex .b.sel').getBoundingClientRect().bottom")
        self.assertLess(gap, 500)
        self.shot("file-pressed")

    def test_field_tree_keys_choose_fields(self):
        self.open(self.pair, "/file/0x15000001")
        tree = self.driver.find_element(By.ID, "field-tree")
        current = lambda: self.driver.find_element(By.CSS_SELECTOR, "#field-tree .current").get_attribute("data-path")
        before = self.driver.execute_script("return scrollY")
        tree.send_keys(Keys.ARROW_DOWN)
        self.assertEqual(current(), "id")
        tree.send_keys(Keys.ARROW_DOWN, Keys.ARROW_DOWN)
        self.assertEqual(current(), "unknown_byte")
        self.assertIn("sel=8-1", self.driver.current_url)
        tree.send_keys(Keys.END)
        self.assertEqual(current(), "textures[0]")
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#hex .b.sel")), 4)
        self.assertEqual(self.driver.execute_script("return scrollY"), before)

    def test_hex_copies_as_hex(self):
        self.open(self.pair, "/file/0x15000001?sel=9-8")
        self.driver.execute_script("""
            window.copied = null;
            window.addEventListener('copy', (e) => { window.copied = e.clipboardData.getData('text/plain'); });
            document.getElementById('hex').focus({ preventScroll: true });""")
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys("c").key_up(Keys.CONTROL).perform()
        WebDriverWait(self.driver, 5).until(lambda d: d.execute_script("return window.copied"))
        # textures: its count (1), then 0x05000001, little-endian.
        self.assertEqual(self.driver.execute_script("return window.copied"), "01 00 00 00 01 00 00 05")

    def test_files_page_jump_size_sort_and_id_digits(self):
        self.open(self.pair, "/files")
        status = lambda: self.driver.find_element(By.CSS_SELECTOR, ".page-status").text
        self.assertEqual(status(), "1–100 of 409")
        self.driver.find_element(By.CSS_SELECTOR, ".pager .last").click()
        WebDriverWait(self.driver, 10).until(lambda d: "401–409 of 409" in status())
        self.assertEqual(self.texts("#file-list tbody td:first-child")[-1], "0x15000001")
        page = self.driver.find_element(By.CSS_SELECTOR, ".page-number")
        page.clear()
        page.send_keys("2", Keys.ENTER)
        WebDriverWait(self.driver, 10).until(lambda d: "101–200 of 409" in status())
        Select = __import__("selenium.webdriver.support.select", fromlist=["Select"]).Select
        Select(self.driver.find_element(By.ID, "page-size")).select_by_value("500")
        WebDriverWait(self.driver, 10).until(lambda d: status() == "1–409 of 409")
        self.assertIn("limit=500", self.driver.current_url)
        self.driver.find_element(By.CSS_SELECTOR, ".pager .first").click()
        # Sorting by a column's header, then the other way.
        self.driver.find_element(By.CSS_SELECTOR, 'th button[data-sort="size"]').click()
        WebDriverWait(self.driver, 10).until(lambda d: "sort=size" in d.current_url)
        self.driver.find_element(By.CSS_SELECTOR, 'th button[data-sort="size"]').click()
        WebDriverWait(self.driver, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, 'th[aria-sort="descending"]'))
        self.assertIn("sort=-size", self.driver.current_url)
        sizes = [int(t.replace(",", "")) for t in self.texts("#file-list tbody td:nth-child(4)") if t != "?"]
        self.assertEqual(sizes, sorted(sizes, reverse=True))
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, 'th[aria-sort="descending"]').text, "size ↓")
        # The id box takes the first hex digits of an id.
        box = self.driver.find_element(By.ID, "open-id")
        box.send_keys("0x0E00001", Keys.ENTER)
        WebDriverWait(self.driver, 10).until(
            lambda d: sorted(self.texts("#file-list tbody td:first-child")) == ["0x0E00001A", "0x0E00001E"])
        self.assertIn("id=0x0E00001", self.driver.current_url)
        self.shot("files-digits")
        # Past the end: said so, not a range that runs backwards.
        self.open(self.pair, "/files?offset=99999999")
        self.assertEqual(status(), "offset 99,999,999 is past the end: 409 files")
        self.driver.find_element(By.CSS_SELECTOR, ".pager .last").click()
        WebDriverWait(self.driver, 10).until(lambda d: "401–409 of 409" in status())

    def test_titles_and_the_favicon(self):
        for path, title in (("/", "Overview — vdat"), ("/files", "Files — vdat"), ("/files?prefix=0x0E00", "Files 0x0E00 — vdat"),
                            ("/file/0x0E00001E", "File 0x0E00001E — vdat"), ("/diff", "Diff — vdat"),
                            ("/diff/0x15000001", "Diff of 0x15000001 — vdat")):
            self.open(self.pair, path)
            self.assertEqual(self.driver.title, title)
        icon = self.driver.execute_script("""
            const link = document.querySelector('link[rel=icon]');
            return fetch(link.href).then(async (r) => [r.status, r.headers.get('content-type'), (await r.text()).slice(0, 4)]);""")
        self.assertEqual(icon, [200, "image/svg+xml", "<svg"])

    def test_ids_in_records_are_links(self):
        self.open(self.pair, "/file/0x15000001")
        target = self.driver.find_element(By.CSS_SELECTOR, '[data-path="textures[0]"] .value a')
        self.assertEqual(target.text, "0x05000001")
        target.click()
        WebDriverWait(self.driver, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#view[data-ready] h1")
                                             and d.find_element(By.TAG_NAME, "h1").text == "File 0x05000001")
        self.assertIn("/file/0x05000001", self.driver.current_url)

    def test_stored_bytes_of_a_compressed_file(self):
        self.open(self.pair, "/file/0x0E00001E")
        stored_size = self.driver.execute_script(
            "return [...document.querySelectorAll('#entry tr')].find((r) => r.cells[0].textContent === 'stored size').cells[1].textContent")
        self.driver.find_element(By.LINK_TEXT, "stored bytes").click()
        WebDriverWait(self.driver, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#view[data-ready]") and "bytes=stored" in d.current_url)
        self.assertEqual(self.driver.find_element(By.ID, "h-bytes").text, "Stored bytes")
        status = self.driver.find_element(By.CSS_SELECTOR, "#h-bytes + .pager .page-status").text
        self.assertTrue(status.endswith(" of " + stored_size), (status, stored_size))
        self.assertEqual(self.driver.title, "File 0x0E00001E (stored bytes) — vdat")
        self.shot("file-stored")

    def test_diff_of_fields_side_by_side(self):
        self.open(self.pair, "/diff/0x15000001")
        table = self.driver.find_element(By.ID, "field-diff")
        added = [r.text for r in table.find_elements(By.CSS_SELECTOR, "tr.added")]
        self.assertEqual(added, ["6 - 0x05000003"])
        changed = table.find_elements(By.CSS_SELECTOR, "tr.changed")
        self.assertEqual([r.text for r in changed], ["4 textures: [1] 4 textures: [2]"])
        self.assertEqual([m.text for m in changed[0].find_elements(By.TAG_NAME, "mark")], ["1", "2"])
        # The list element both have stands on one row.
        self.assertIn("5 - 0x05000001 5 - 0x05000001", [r.text for r in table.find_elements(By.CSS_SELECTOR, "tr.same")])
        self.assertEqual(self.driver.find_element(By.ID, "field-diff-summary").text, "2 of 6 lines differ")
        self.shot("diff-side-by-side")
        # Markup NEW adds is shown as its characters, in its own line.
        self.open(self.pair, "/diff/0x0E00001E")
        added = [r.text for r in self.driver.find_elements(By.CSS_SELECTOR, "#field-diff tr.added")]
        self.assertTrue(any('"<script>alert(2)</script>"' in a for a in added), added)
        self.assertEqual(self.driver.execute_script("return document.querySelectorAll('main script, main img').length"), 0)

    def test_diff_filter_and_no_differences(self):
        self.open(self.pair, "/diff")
        box = self.driver.find_element(By.ID, "diff-filter")
        box.send_keys("rendertexture")
        WebDriverWait(self.driver, 10).until(lambda d: "q=rendertexture" in d.current_url)
        items = self.texts("#diff-lists li")
        self.assertEqual(len(items), 1, items)
        self.assertTrue(items[0].startswith("0x15000001"), items)
        self.assertEqual(self.driver.find_element(By.ID, "diff-filter-count").text, "1 of 7 files match")
        self.shot("diff-filtered")
        self.open(self.same, "/diff")
        self.assertRegex(self.driver.find_element(By.ID, "no-differences").text,
                         r"^No differences: both archives hold the same [\d,]+ files, with the same bytes and entries\.$")
        self.assertFalse(self.driver.find_elements(By.ID, "diff-summary"))

    def test_long_diff_lists_are_whole(self):
        seconds = self.open(self.apart, "/diff")
        print("diff of 12,000 files ready in %.2f s" % seconds)
        section = self.driver.find_element(By.ID, "class-added")
        button = section.find_element(By.CSS_SELECTOR, "button.show-all")
        group = button.find_element(By.XPATH, "preceding-sibling::ul[1]")
        self.assertEqual(len(group.find_elements(By.TAG_NAME, "li")), 500)
        heading = group.find_element(By.XPATH, "preceding-sibling::h3[1]").text
        total = int(heading.rsplit("(", 1)[1].rstrip(")").replace(",", ""))
        self.assertGreater(total, 500)
        self.assertEqual(button.text, "Show all %s" % format(total, ","))
        button.click()
        whole = [u for u in self.driver.find_elements(By.CSS_SELECTOR, "#class-added ul") if u.find_elements(By.TAG_NAME, "li")]
        self.assertIn(total, [len(u.find_elements(By.TAG_NAME, "li")) for u in whole])
        # The filter looks through every file, drawn or not.
        box = self.driver.find_element(By.ID, "diff-filter")
        box.send_keys("0x0E00001E")
        WebDriverWait(self.driver, 10).until(lambda d: d.find_element(By.ID, "diff-filter-count").text.startswith("1 of "))
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#diff-lists li")), 1)

    def test_every_view_fits_a_phone(self):
        self.driver.set_window_size(390, 844)
        try:
            for name, server, path in (("overview", self.demo, "/"), ("files", self.pair, "/files"),
                                       ("file", self.pair, "/file/0x0E00001E?sel=40-12"), ("file-large", self.large, "/file/0x15000002"),
                                       ("diff", self.pair, "/diff"), ("diff-record", self.pair, "/diff/0x0E00001E")):
                self.open(server, path)
                overflow = self.driver.execute_script(
                    "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
                wide = self.driver.execute_script("""
                    const w = document.documentElement.clientWidth;
                    return [...document.querySelectorAll('body *')].filter((e) => e.getBoundingClientRect().right > w + 1)
                      .slice(0, 8).map((e) => e.tagName + '#' + e.id + '.' + e.className + ' ' + Math.round(e.getBoundingClientRect().right));""")
                self.assertLessEqual(overflow, 1, "%s: %s" % (name, wide))
                self.shot(name + "-phone")
                if name in ("file", "file-large"):
                    self.driver.execute_script("document.getElementById('h-bytes').scrollIntoView()")
                    self.shot(name + "-bytes-phone")
        finally:
            self.driver.set_window_size(1280, 1000)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--vdat", "--fixture", "--demo", "--out"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
