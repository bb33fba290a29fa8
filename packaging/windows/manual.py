#!/usr/bin/python3
"""Makes the installed manual: README.md and the pages of docs/ as HTML
files in one folder (index.html is the README), with the links between
them pointing at the HTML files, for a Windows machine that has no
Markdown reader. Usage: manual.py SOURCE_DIR OUT_DIR"""

import pathlib
import re
import sys

import markdown

STYLE = """body { font-family: "Microsoft YaHei", SimSun, sans-serif; max-width: 56em;
  margin: 2em auto; padding: 0 1em; line-height: 1.5; }
pre, code { font-family: Consolas, monospace; background: #f4f4f4; }
pre { padding: 0.5em; overflow-x: auto; }
table { border-collapse: collapse; } td, th { border: 1px solid #ccc; padding: 0.2em 0.5em; }"""


def html_name(link):
    """The HTML file a Markdown link names, or the link unchanged."""
    match = re.fullmatch(r"(?:\.\./)?(?:docs/)?([\w.-]+)\.md(#.*)?", link)
    if not match:
        return link
    name = "index" if match.group(1) == "README" else match.group(1)
    return name + ".html" + (match.group(2) or "")


def page(source, title):
    text = source.read_text(encoding="utf-8")
    text = re.sub(r"\]\(([^)\s]+)\)", lambda m: "](" + html_name(m.group(1)) + ")", text)
    body = markdown.markdown(text, extensions=["tables", "fenced_code"])
    return (
        '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
        f"<title>{title}</title><style>{STYLE}</style></head>\n<body>\n{body}\n</body></html>\n"
    )


def main():
    source, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    (out / "index.html").write_text(page(source / "README.md", "tillex-convert"), encoding="utf-8")
    for doc in sorted((source / "docs").glob("*.md")):
        (out / (doc.stem + ".html")).write_text(
            page(doc, "tillex-convert: " + doc.stem), encoding="utf-8"
        )


if __name__ == "__main__":
    main()
