#!/usr/bin/env python3
"""make_pages.py: writes the section 3 manual pages of the C interface from the
comments of include/qelt.h, the one source of that text.

A documented declaration reads, in the header:

    /* deflate - one-line summary ending with a full stop.
     *
     * Paragraphs of description, separated by lines holding only " *".
     *
     * Returns:
     *   RESULT_OK            when ... (continuation lines indented further)
     *   RESULT_STREAM_ERROR  when ...
     */
    QELT_EXPORT int deflate(codec_stream *stream, int flush);

Each exported function, and each function-like macro, falls into one page by
its name (FAMILIES); what fits none, such as qeltVersion, goes to the qelt(3)
overview, with the stream record and the named constants. Every function also
gets a one-line page that includes its family's page, so `man 3 deflateEnd`
finds it.

Usage: make_pages.py HEADER OUTPUT_DIR [--list]
--list prints the pages it would write, one a line, and writes nothing.
"""

import os
import re
import sys
import time

# Page, the text of its NAME line, and which names belong to it.
FAMILIES = [
    ("deflate", "compress a stream in the DEFLATE format",
     lambda name: name.startswith("deflate")),
    ("inflate", "decompress a stream in the DEFLATE format",
     lambda name: name.startswith("inflate")),
    ("compress", "compress or decompress a whole buffer in one call",
     lambda name: name in ("compress", "uncompress")),
    ("gzopen", "read and write gzip files",
     lambda name: name.startswith("gz")),
    ("crc32", "compute the CRC-32 and Adler-32 checksums",
     lambda name: name in ("crc32", "adler32")),
]
OVERVIEW = "qelt"
OVERVIEW_TEXT = "the QELT104 compression library"
CONSTANT_FAMILIES = ["RESULT", "FLUSH", "LEVEL", "STRATEGY", "DATA", "METHOD"]


class Entry:
    """One declaration: its name, declaration text and documentation, if any."""

    def __init__(self, name, declaration, is_macro, doc):
        self.name = name
        self.declaration = declaration
        self.is_macro = is_macro
        self.summary = doc["summary"] if doc else ""
        self.blocks = doc["blocks"] if doc else []
        self.returns = doc["returns"] if doc else []


def family_of(name):
    for page, _, member in FAMILIES:
        if member(name):
            return page
    return OVERVIEW


def indent_of(line):
    return len(line) - len(line.lstrip())


def parse_text(lines):
    """Comment text as blocks: ["p", text] for a paragraph, ["item", term,
    text] for an indented line "TERM  text" (two spaces or more apart) and
    the lines indented deeper still that continue it."""
    blocks = []
    base = min((indent_of(l) for l in lines if l.strip()), default=0)
    item_indent = None
    for line in lines:
        if not line.strip():
            blocks.append(None)
            continue
        indent = indent_of(line)
        last = blocks[-1] if blocks else None
        if indent > base:
            if last and last[0] == "item" and indent > item_indent:
                last[2] += " " + line.strip()
            else:
                parts = re.split(r"\s{2,}", line.strip(), maxsplit=1)
                term, text = parts if len(parts) == 2 else ("", parts[0])
                blocks.append(["item", term, text])
                item_indent = indent
        elif last and last[0] == "p":
            last[1] += " " + line.strip()
        else:
            blocks.append(["p", line.strip()])
    return [block for block in blocks if block]


RESULT_TERM = re.compile(r"^(RESULT_[A-Z_]+|-?[0-9]+|null|NULL)\s+(.*)$")


def parse_returns(lines):
    """The Returns list as [term, text] pairs.  An entry begins with a result
    (RESULT_..., a number, null) and goes on in the lines indented deeper;
    text without such a term is an entry of its own, continued by the lines
    at its own indentation that begin with no result."""
    entries = []
    base = min((indent_of(l) for l in lines if l.strip()), default=0)
    for line in lines:
        if not line.strip():
            continue
        indent = indent_of(line)
        term = RESULT_TERM.match(line.strip()) if indent <= base else None
        if entries and not term and (indent > base or not entries[-1][0]):
            entries[-1][1] += " " + line.strip()
        elif term:
            entries.append([term.group(1), term.group(2).strip()])
        else:
            entries.append(["", line.strip()])
    return entries


def parse_doc(lines):
    """The body of a documentation comment (its lines without the leading
    " * "): summary, description blocks and the Returns list."""
    first = re.match(r"^\s*([A-Za-z_][A-Za-z0-9_]*) - (.*)$", lines[0])
    body = lines[1:]
    returns = []
    for index, line in enumerate(body):
        if line.strip() == "Returns:":
            body, returns = body[:index], body[index + 1:]
            break
    return {"name": first.group(1), "summary": first.group(2).strip(),
            "blocks": parse_text(body), "returns": parse_returns(returns)}


def comment_body(lines, i):
    """The text lines of the block comment that starts at lines[i], without
    its frame, and the index of the line after it."""
    body = []
    while True:
        line = lines[i].rstrip()
        closed = line.endswith("*/")
        if closed:
            line = line[:-2].rstrip()
        if not body:
            line = line[3:] if line.startswith("/* ") else line[2:]
        else:
            line = re.sub(r"^ \*( |$)", "", line)
        body.append(line)
        i += 1
        if closed:
            break
    while body and not body[-1].strip():
        body.pop()
    return body, i


def parse_header(text):
    """Entries for every exported function and function-like macro (in the
    header's order), the file's leading comment, the other comments (as the
    introduction of a family, of a group of constants, or general notes),
    the stream record's text and the named constants by family."""
    lines = text.splitlines()
    entries = []
    pending_doc = None
    header = {"entries": entries, "leading": [], "intros": {}, "notes": [],
              "record_note": [], "macro_notes": [], "constants": {}, "constant_notes": {}}
    i = 0
    if lines and lines[0].startswith("/*"):
        header["leading"], i = comment_body(lines, 0)
    while i < len(lines):
        line = lines[i]
        if re.match(r"^/\* ([A-Za-z_][A-Za-z0-9_]*) - ", line):
            body, i = comment_body(lines, i)
            pending_doc = parse_doc(body)
            continue
        if line.startswith("/*"):
            body, i = comment_body(lines, i)
            following = i
            while following < len(lines) and not lines[following].strip():
                following += 1
            nxt = lines[following] if following < len(lines) else ""
            doc_next = re.match(r"^/\* ([A-Za-z_][A-Za-z0-9_]*) - ", nxt)
            constant_next = re.match(r"^#define ([A-Z]+)_", nxt)
            if doc_next and family_of(doc_next.group(1)) != OVERVIEW:
                header["intros"].setdefault(family_of(doc_next.group(1)), []).append(body)
            elif constant_next and constant_next.group(1) in CONSTANT_FAMILIES:
                header["constant_notes"][constant_next.group(1)] = body
            elif nxt.startswith("typedef struct codec_stream"):
                header["record_note"] = body
            elif re.match(r"^#define QELT_\w+", nxt):
                macro = re.match(r"^#define (QELT_\w+(?:\([^)]*\))?)", nxt).group(1)
                header["macro_notes"].append((macro, body))
            else:
                header["notes"].append(body)
            continue
        constant = re.match(r"^#define (([A-Z]+)_[A-Z0-9_]+) (\S+)\s*(?:/\* (.*) \*/)?", line)
        if constant and constant.group(2) in CONSTANT_FAMILIES:
            header["constants"].setdefault(constant.group(2), []).append(
                (constant.group(1), constant.group(3), constant.group(4) or ""))
        export = re.match(r"^QELT_EXPORT\b", line)
        macro = re.match(r"^#define ([a-z][A-Za-z0-9_]*)\(", line)
        if export or macro:
            declaration = [line]
            if export:
                while not declaration[-1].rstrip().endswith(";"):
                    i += 1
                    declaration.append(lines[i])
                flat = " ".join(part.strip() for part in declaration)
                flat = re.sub(r"^QELT_EXPORT\s+", "", flat)
                name = re.search(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(", flat).group(1)
            else:
                while declaration[-1].rstrip().endswith("\\"):
                    i += 1
                    declaration.append(lines[i])
                name = macro.group(1)
                flat = "#define " + re.match(r"^#define (\w+\([^)]*\))", line).group(1)
            doc = pending_doc if pending_doc and pending_doc["name"] == name else None
            entries.append(Entry(name, flat, bool(macro), doc))
            pending_doc = None
        i += 1
    record = re.search(r"typedef struct codec_stream \{.*?\} codec_stream;", text, re.S)
    header["record"] = record.group(0) if record else ""
    version = re.search(r'^#define QELT_VERSION "([^"]+)"', text, re.M)
    header["version"] = version.group(1) if version else ""
    return header


def escape(text):
    """Running text in roff: backslashes and leading control characters made
    harmless, `name` set in bold."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    text = re.sub(r"`([^`]+)`", r"\\fB\1\\fR", text)
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def synopsis_lines(entry):
    """The declaration as .BI lines: the words bold, the parameter names
    italic; one parameter a line where the whole would be long."""
    match = re.match(r"^(.*?\()(.*)(\)\s*;?)$", entry.declaration)
    if not match:
        return [".B " + escape(entry.declaration)]
    head, params, tail = match.groups()
    pieces = [p.strip() for p in params.split(",")] if params.strip() else []
    rendered = []
    for index, piece in enumerate(pieces):
        name = re.search(r"([A-Za-z_][A-Za-z0-9_]*)\s*$", piece)
        sep = "," if index + 1 < len(pieces) else ""
        if name and piece != "void" and (entry.is_macro or " " in piece or "*" in piece):
            before = piece[:name.start()]
            rendered.append((before, name.group(1), sep))
        else:
            rendered.append((piece, "", sep))
    one_line = entry.is_macro or len(entry.declaration) <= 72
    out = []
    current = '.BI "' + escape(head)
    for index, (before, name, sep) in enumerate(rendered):
        if name:
            current += escape(before) + '" ' + escape(name) + ' "' + sep
        else:
            current += escape(before) + sep
        if not one_line and index + 1 < len(rendered):
            out.append(current + '"')
            current = '.BI "' + " " * len(head)
        elif one_line and index + 1 < len(rendered):
            current += " "
    current += escape(tail.strip()) + '"'
    out.append(current)
    return out


def sentence(text):
    return escape(text[:1].upper() + text[1:])


def is_error(result):
    return "ERROR" in result or result in ("-1", "null", "NULL")


def page_header(name, title, version, date):
    return [
        '.\\" %s.3: generated from include/qelt.h by man/make_pages.py; do not edit.' % name,
        '.TH %s 3 "%s" "QELT104 %s" "QELT104 Library Functions"' % (name.upper(), date, version),
        ".nh",
    ]


def render_blocks(blocks):
    out = []
    for block in blocks:
        if block[0] == "p":
            out += [".PP", escape(block[1])]
        elif block[1]:
            out += [".TP", ".B " + escape(block[1]), escape(block[2])]
        else:
            out += [".IP", escape(block[2])]
    return out


def render_comment(lines):
    return render_blocks(parse_text(lines))


def describe(entry):
    out = [".SS %s()" % escape(entry.name)]
    if entry.summary:
        out.append(sentence(entry.summary))
    else:
        out.append("Not documented in the header.")
    return out + render_blocks(entry.blocks)


def returns_block(entries, errors):
    out = []
    for entry in entries:
        items = [r for r in entry.returns if is_error(r[0]) == errors]
        if not items:
            continue
        out.append(".SS %s()" % escape(entry.name))
        for result, text in items:
            if result:
                out += [".TP", ".B " + escape(result), escape(text)]
            else:
                out += [".PP", sentence(text)]
    return out


def results_sections(entries):
    out = []
    returned = returns_block(entries, errors=False)
    if returned:
        out += [".SH RETURN VALUE"] + returned
    failures = returns_block(entries, errors=True)
    if failures:
        out += [".SH ERRORS"] + failures
    return out


def see_also(current):
    pages = [OVERVIEW] + [page for page, _, _ in FAMILIES]
    refs = [".BR %s (3)" % page for page in pages if page != current]
    refs.append(".BR qelt (1)")
    return [".SH SEE ALSO"] + [ref + "," for ref in refs[:-1]] + [refs[-1]]


def synopsis(entries):
    out = [".SH SYNOPSIS", ".nf", ".B #include <qelt.h>"]
    for entry in entries:
        out.append(".PP")
        out += synopsis_lines(entry)
    return out + [".fi"]


def family_page(page, title, entries, header, date):
    names = [entry.name for entry in entries]
    out = page_header(page, title, header["version"], date)
    out += [".SH NAME", "%s \\- %s" % (", ".join(escape(n) for n in names), title)]
    out += [".SH LIBRARY", "QELT104 compression library",
            "(\\fIlibqelt104\\fR, \\fI\\-lqelt104\\fR)"]
    out += synopsis(entries)
    out += [".SH DESCRIPTION"]
    for intro in header["intros"].get(page, []):
        out += render_comment(intro)
    for entry in entries:
        out += describe(entry)
    out += results_sections(entries)
    out += see_also(page)
    return out


def overview_page(entries, header, date):
    names = [OVERVIEW] + [escape(entry.name) for entry in entries]
    out = page_header(OVERVIEW, OVERVIEW_TEXT, header["version"], date)
    out += [".SH NAME", "%s \\- %s" % (", ".join(names), OVERVIEW_TEXT)]
    out += [".SH LIBRARY", "QELT104 compression library",
            "(\\fIlibqelt104\\fR, \\fI\\-lqelt104\\fR;",
            "\\fBpkg\\-config \\-\\-cflags \\-\\-libs qelt104\\fR;",
            "CMake: \\fBfind_package(qelt104)\\fR, target \\fBqelt104::qelt104\\fR)"]
    out += synopsis(entries)
    out += [".SH DESCRIPTION"]
    leading = header["leading"]
    if leading and leading[0].startswith("qelt.h:"):
        first = leading[0][len("qelt.h:"):].strip()
        leading = [first[:1].upper() + first[1:]] + leading[1:]
    out += render_comment(leading)
    out += [".PP", "The functions come in families, each with a page of its own:"]
    for page, title, _ in FAMILIES:
        out += [".TP", ".BR %s (3)" % page, sentence(title) + "."]
    for note in header["notes"]:
        out += render_comment(note)
    for macro, note in header["macro_notes"]:
        out += [".SS " + escape(macro)] + render_comment(note)
    if header["record"]:
        out += [".SS The stream record"] + render_comment(header["record_note"])
        out += [".PP", ".nf", ".ft CR"]
        out += [escape(line) if line.strip() else "" for line in header["record"].splitlines()]
        out += [".ft R", ".fi"]
    if header["constants"]:
        out += [".SS Named constants"]
        for family in CONSTANT_FAMILIES:
            values = header["constants"].get(family)
            if not values:
                continue
            out += render_comment(header["constant_notes"].get(family, []))
            if any(comment for _, _, comment in values):
                for name, value, comment in values:
                    out += [".TP", ".B " + escape(name),
                            escape(value + (": " + comment if comment else ""))]
            else:
                width = max(len(name) for name, _, _ in values) + 2
                out += [".PP", ".nf", ".ft CR"]
                out += [escape(name.ljust(width) + value) for name, value, _ in values]
                out += [".ft R", ".fi"]
    for entry in entries:
        out += describe(entry)
    out += results_sections(entries)
    out += see_also(OVERVIEW)
    return out


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    header_path, out_dir = argv[1], argv[2]
    with open(header_path, encoding="utf-8") as f:
        header = parse_header(f.read())
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", os.path.getmtime(header_path)))
    date = time.strftime("%Y-%m-%d", time.gmtime(epoch))
    pages = {}
    links = {}
    by_family = {}
    for entry in header["entries"]:
        by_family.setdefault(family_of(entry.name), []).append(entry)
    pages[OVERVIEW] = overview_page(by_family.get(OVERVIEW, []), header, date)
    for page, title, _ in FAMILIES:
        pages[page] = family_page(page, title, by_family.get(page, []), header, date)
        for entry in by_family.get(page, []):
            if entry.name != page:
                links[entry.name] = page
    for entry in by_family.get(OVERVIEW, []):
        if entry.name != OVERVIEW:
            links[entry.name] = OVERVIEW
    names = sorted(pages) + sorted(links)
    if "--list" in argv:
        print("\n".join(name + ".3" for name in names))
        return 0
    os.makedirs(out_dir, exist_ok=True)
    for page, lines in pages.items():
        write(os.path.join(out_dir, page + ".3"), "\n".join(lines) + "\n")
    for name, page in links.items():
        write(os.path.join(out_dir, name + ".3"), ".so man3/%s.3\n" % page)
    return 0


def write(path, text):
    """Writes only when the text changed, so that builds stay quiet."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
