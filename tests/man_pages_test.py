#!/usr/bin/env python3
"""man_pages_test.py: the section 3 manual pages render without warnings, each
names and describes every function of its family that include/qelt.h
declares, and the generator keeps roff's special characters in the header's
text harmless.

Usage: man_pages_test.py SOURCE_DIR MAN3_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = MAN3_DIR = ""

# Each page and the names it must carry, told by the header's own names.
PAGES = [
    ("deflate", lambda n: n.startswith("deflate")),
    ("inflate", lambda n: n.startswith("inflate")),
    ("compress", lambda n: n in ("compress", "uncompress")),
    ("gzopen", lambda n: n.startswith("gz")),
    ("crc32", lambda n: n in ("crc32", "adler32")),
    ("qelt", lambda n: n == "qeltVersion"),
]


def declared_functions(header_text):
    """The exported functions and the function-like macros of the header."""
    exported = re.findall(r"^QELT_EXPORT\b[^(]*?\b(\w+)\s*\(", header_text, re.M)
    macros = re.findall(r"^#define ([a-z]\w*)\(", header_text, re.M)
    return exported, macros


def declarations(header_text):
    """Each exported function's declaration on one line, as a reader types it."""
    found = {}
    for match in re.finditer(r"^QELT_EXPORT\s+([^;]*;)", header_text, re.M | re.S):
        text = " ".join(match.group(1).split())
        found[re.search(r"(\w+)\s*\(", text).group(1)] = text.replace("( ", "(")
    return found


def run(command, **kwargs):
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MAN_KEEP_FORMATTING="0")
    return subprocess.run(command, capture_output=True, text=True, env=env, **kwargs)


def render(page_path):
    """The page as text through man -l, and what groff -ww -z and man said."""
    strict = run(["groff", "-ww", "-z", "-man", "-t", page_path])
    shown = run(["man", "--warnings=w", "-l", page_path])
    text = re.sub(r".\x08", "", shown.stdout)
    return text, strict.stderr + shown.stderr, strict.returncode or shown.returncode


def section(text, title):
    """The lines of one top-level section of a rendered page."""
    match = re.search(r"^%s\n(.*?)(?=^\S|\Z)" % re.escape(title), text, re.M | re.S)
    return match.group(1) if match else ""


def require_tools(case):
    for tool in ("groff", "man", "lexgrog"):
        if not shutil.which(tool):
            case.fail("%s is not installed (Debian: groff-base, man-db; scripts/setup.sh "
                      "installs them)" % tool)


class InstalledPages(unittest.TestCase):
    """The pages generated from the project's header."""

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(SOURCE_DIR, "include", "qelt.h"), encoding="utf-8") as f:
            text = f.read()
        cls.exported, macros = declared_functions(text)
        cls.declarations = declarations(text)
        cls.functions = cls.exported + macros

    def setUp(self):
        require_tools(self)

    def test_every_function_belongs_to_a_page(self):
        orphans = [n for n in self.functions if not any(member(n) for _, member in PAGES)]
        self.assertEqual(orphans, [], "functions that no page covers")

    def test_pages_render_and_name_their_functions(self):
        for page, member in PAGES:
            with self.subTest(page=page):
                path = os.path.join(MAN3_DIR, page + ".3")
                self.assertTrue(os.path.exists(path), path + " was not generated")
                text, warnings, status = render(path)
                self.assertEqual(status, 0, warnings)
                self.assertEqual(warnings, "", "rendering %s warned" % page)
                names = [n for n in self.functions if member(n)]
                self.assertTrue(names, "the header declares nothing for " + page)
                name_line = " ".join(section(text, "NAME").split())
                synopsis = section(text, "SYNOPSIS")
                described = re.findall(r"^   (\w+)\(\)$", section(text, "DESCRIPTION"), re.M)
                self.assertIn("#include <qelt.h>", synopsis)
                # What apropos and whatis index: the NAME line as man-db reads it.
                whatis = run(["lexgrog", path])
                self.assertEqual(whatis.returncode, 0, whatis.stdout + whatis.stderr)
                flat_synopsis = " ".join(synopsis.split())
                for name in names:
                    self.assertRegex(name_line, r"\b%s\b" % re.escape(name), "NAME line")
                    self.assertRegex(synopsis, r"\b%s\(" % re.escape(name), "SYNOPSIS")
                    if name in self.declarations:
                        self.assertIn(self.declarations[name], flat_synopsis,
                                      "SYNOPSIS differs from the header's declaration")
                    self.assertIn(name, described, "DESCRIPTION has no part for " + name)

    def test_every_exported_function_is_documented(self):
        # The header's comment for each export makes its description, its
        # return values and errors; a function without one reads as such.
        undocumented = []
        for page, member in PAGES:
            with open(os.path.join(MAN3_DIR, page + ".3"), encoding="utf-8") as f:
                roff = f.read()
            for name in self.exported:
                if member(name) and re.search(
                        r"^\.SS %s\(\)\nNot documented" % re.escape(name), roff, re.M):
                    undocumented.append(name)
        self.assertEqual(undocumented, [], "exported functions without a comment in qelt.h")

    def test_each_function_has_a_page_that_includes_its_family(self):
        for page, member in PAGES:
            for name in self.functions:
                if member(name) and name != page:
                    with self.subTest(name=name):
                        with open(os.path.join(MAN3_DIR, name + ".3"), encoding="utf-8") as f:
                            self.assertEqual(f.read(), ".so man3/%s.3\n" % page)


# A header in the documented form, with the text a roff page must not take
# as requests: a leading dot or quote, a backslash, hyphens, backquoted names.
FIXTURE = r"""/* sample.h: a header with one documented function. */
#define QELT_VERSION "9.9.9"
/* deflate - compresses a buffer.
 *
 * Reads `input_next`; a back\slash stays, and so does a minus in -1.
 *
 * .TH this paragraph starts with a dot
 *
 * 'and this one with a quote.
 *
 * Returns:
 *   RESULT_OK            when the output was written, wrapped
 *                        onto a second line
 *   RESULT_STREAM_ERROR  when the stream is broken
 */
QELT_EXPORT int deflate(codec_stream *stream,
                        int flush);
QELT_EXPORT int deflateEnd(codec_stream *stream);
"""


class Generator(unittest.TestCase):
    """The generator on a small header of its own."""

    def setUp(self):
        require_tools(self)
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        header = os.path.join(self.work, "sample.h")
        with open(header, "w", encoding="utf-8") as f:
            f.write(FIXTURE)
        out = run([sys.executable, os.path.join(SOURCE_DIR, "man", "make_pages.py"),
                   header, self.work])
        self.assertEqual(out.returncode, 0, out.stderr)
        self.text, self.warnings, _ = render(os.path.join(self.work, "deflate.3"))

    def flat(self, title):
        """A section of the rendered fixture page on one line."""
        return " ".join(section(self.text, title).split())

    def test_text_is_kept_verbatim(self):
        self.assertEqual(self.warnings, "")
        description = self.flat("DESCRIPTION")
        self.assertIn("Reads input_next; a back\\slash stays, and so does a minus in -1.",
                      description)
        self.assertIn(".TH this paragraph starts with a dot", description)
        self.assertIn("'and this one with a quote.", description)

    def test_returns_split_into_return_values_and_errors(self):
        returned = self.flat("RETURN VALUE")
        errors = self.flat("ERRORS")
        self.assertIn("RESULT_OK when the output was written, wrapped onto a second line",
                      returned)
        self.assertNotIn("RESULT_STREAM_ERROR", returned)
        self.assertIn("RESULT_STREAM_ERROR when the stream is broken", errors)

    def test_declarations_over_several_lines_and_undocumented_ones(self):
        synopsis = self.flat("SYNOPSIS")
        self.assertIn("int deflate(codec_stream *stream, int flush);", synopsis)
        self.assertIn("int deflateEnd(codec_stream *stream);", synopsis)
        self.assertRegex(section(self.text, "DESCRIPTION"),
                         r"deflateEnd\(\)\n\s+Not documented in the header\.")


if __name__ == "__main__":
    SOURCE_DIR, MAN3_DIR = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
