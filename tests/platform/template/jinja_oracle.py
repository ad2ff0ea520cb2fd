#!/usr/bin/env python3
"""Renders every case marked `jinja: true` in the case file with Jinja itself and checks that Jinja
agrees: the same output, or a failure where the case expects an error. Exits 77 (skipped) when
Jinja is not installed."""
import json
import sys

try:
    import jinja2
except ImportError:
    sys.exit(77)

SYNTAXES = {
    "catalogue": ("[[", "]]", "[%", "%]", "[#", "#]"),
    "jinja": ("{{", "}}", "{%", "%}", "{#", "#}"),
    "angle": ("<%=", "%>", "<%", "%>", "<%#", "%>"),
}


def finalize(value):
    if value is True:
        return "true"
    if value is False:
        return "false"
    if value is None:
        return "none"
    return value


def environment(syntax):
    vs, ve, bs, be, cs, ce = SYNTAXES[syntax]
    return jinja2.Environment(
        variable_start_string=vs, variable_end_string=ve, block_start_string=bs,
        block_end_string=be, comment_start_string=cs, comment_end_string=ce,
        undefined=jinja2.StrictUndefined, autoescape=False, keep_trailing_newline=False,
        finalize=finalize)


def main(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    failures = 0
    checked = 0
    for group, cases in data["groups"].items():
        for case in cases:
            if not case.get("jinja"):
                continue
            checked += 1
            context = case.get("context", data["default_context"])
            try:
                template = environment(case.get("syntax", "catalogue")).from_string(
                    case["template"])
                result = ("ok", template.render(**context))
            except Exception as error:  # any Jinja failure counts as an error
                result = ("error", f"{type(error).__name__}: {error}")
            if "error" in case:
                if result[0] != "error":
                    failures += 1
                    print(f"{group}/{case['name']}: Jinja rendered {result[1]!r}, expected an error")
            elif result != ("ok", case["output"]):
                failures += 1
                print(f"{group}/{case['name']}: Jinja gave {result[1]!r}, expected "
                      f"{case['output']!r}")
    print(f"{checked} cases checked against Jinja {jinja2.__version__}, {failures} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
