"""The vdat viewer in headless Chromium: each view opened by its deep link on
the demo archive and on a pair of versions, checked for what a person sees,
with a screenshot of each view saved under the output directory.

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
        statuses = (cls.demo.stop(), cls.pair.stop())
        shutil.rmtree(cls.work, ignore_errors=True)
        if statuses != (0, 0):
            raise AssertionError("vdat serve exited with %s" % (statuses,))

    def open(self, server, path):
        started = time.monotonic()
        self.driver.get(server.url + path)
        WebDriverWait(self.driver, 30).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#view[data-ready]"))
        return time.monotonic() - started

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

    def test_large_file_pages_its_hex(self):
        self.open(self.pair, "/file/0x03000001")
        self.assertIn("page 1 of 74", self.driver.find_element(By.CSS_SELECTOR, "#h-bytes + .pager").text)
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#hex .row")), 256)
        self.assertIn("no parser", self.driver.find_element(By.TAG_NAME, "main").text.lower())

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
        self.shot("diff")
        # A pattern NEW adds is markup: shown as its characters, no script made of it.
        self.open(self.pair, "/diff/0x0E00001E")
        self.assertIn("<script>alert(2)</script>", self.driver.find_element(By.ID, "record-changes").text)
        self.assertEqual(self.driver.execute_script("return document.scripts.length"), 1)

    def test_diff_of_one_record(self):
        self.open(self.pair, "/diff/0x15000001")
        changes = self.driver.find_element(By.ID, "record-changes").text
        # The line vdat diff --records writes: ids in hex, as everywhere else.
        self.assertEqual(changes, "textures: added 0x05000003")
        self.assertIn('"textures": [\n', self.driver.find_elements(By.CSS_SELECTOR, "pre.json")[1].text)
        self.assertIn("first differing byte at offset", self.driver.find_element(By.ID, "byte-diff").text)
        self.shot("diff-record")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--vdat", "--fixture", "--demo", "--out"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
