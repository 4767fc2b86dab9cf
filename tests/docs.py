"""The README and the documents it links (docs/), read as a user reads them:
their fenced blocks by language, and a document's section by its heading.
The tests that build, run or compare the examples take them from here."""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[1]
README = ROOT / "README.md"
DOCUMENTS = [README, *sorted((ROOT / "docs").glob("*.md"))]

_FENCED = re.compile(r"^```(\S*)\n(.*?)^```$", re.S | re.M)


def fenced(text):
    """[(language, body)] of every fenced block of a text, in order."""
    return _FENCED.findall(text)


def blocks(language, documents=DOCUMENTS):
    """[(document, body)] of every block fenced as ```language, in order."""
    return [(path, body) for path in documents
            for fence, body in fenced(path.read_text(encoding="utf-8")) if fence == language]


def blocks_with_output(language, documents=DOCUMENTS):
    """[(document, body, printed)] of every ```language block, printed being
    the first ```text block after it and before the next ```language block
    (what the text says the program prints), or None."""
    found = []
    for path in documents:
        for fence, body in fenced(path.read_text(encoding="utf-8")):
            if fence == language:
                found.append([path, body, None])
            elif fence == "text" and found and found[-1][0] == path and found[-1][2] is None:
                found[-1][2] = body
    return [tuple(entry) for entry in found]


def section(path, heading):
    """The text of a document from a heading to the next one of its level
    or above; exits naming the document when the heading is not there."""
    text = path.read_text(encoding="utf-8")
    level = heading.split(" ", 1)[0]
    found = re.search(rf"^{re.escape(heading)}$", text, re.M)
    if not found:
        raise SystemExit(f"{path.relative_to(ROOT)} has no heading {heading!r}")
    following = re.compile(rf"^#{{1,{len(level)}}} ", re.M)
    # Headings inside fenced blocks (a CMake comment) end nothing.
    end, position = len(text), found.end()
    for match in following.finditer(text, position):
        if text.count("\n```", position, match.start()) % 2 == 0:
            end = match.start()
            break
    return text[found.start():end]
