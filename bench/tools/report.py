"""Turns one qkbench run (its JSON output) into the tables bench/run prints.

    report.py RESULTS.json [--log RUN.log] [--markdown]

Every ratio is taken between two medians of the same run. A case's label
names its counterparts ("raw=CASE pybind11=CASE"); the ratios are the case's
median divided by theirs, so below 1.00 means faster than the counterpart.
Runs on the build's interpreter, 2.7 or 3.x.
"""
from __future__ import print_function

import io
import json
import multiprocessing
import re
import sys

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# (what is compared, case, counterpart, how to read it, target test)
TARGETS = [
    ("QK_Run_Function against the raw interface", "function/qkembed", "function/raw",
     "times the raw time, target at most 1.10", lambda r: r <= 1.10),
    ("QK_Run_Function against pybind11 import+attr+call", "function/qkembed", "function/pybind11",
     "times pybind11's time, target below 1.00", lambda r: r < 1.00),
    ("QK_Run_Codestr against QK_Run_Bytecode, the rules alone", "rules_text/qkembed", "rules_code/qkembed",
     "times faster from the code object, target at least 20", lambda r: r >= 20.0),
    ("the same, one whole order (bind, run, read back)", "order_text/qkembed", "order_code/qkembed",
     "times faster from the code object", None),
    ("QK_Run_Function, QK_DEBUG stored 0 at every call", "function/qkembed_debug_off", "function/raw",
     "times the raw time", None),
    ("QK_Run_Method, QK_DEBUG stored 0 at every call", "method/qkembed_debug_off", "method/raw",
     "times the raw time", None),
    ("QK_Run_Bytecode, QK_DEBUG stored 0 at every call", "rules_code/qkembed_debug_off", "rules_code/raw",
     "times the raw time", None),
    ("QK_Run_Codestr, QK_DEBUG stored 0 at every call", "rules_text/qkembed_debug_off", "rules_text/raw",
     "times the raw time", None),
]


def load(path):
    with io.open(path, encoding="utf-8") as f:
        return json.load(f)


GROUPS = ["function", "method", "get_global", "set_global", "rules_text", "rules_code", "order_text",
          "order_code", "table_code", "table_text"]
VARIANTS = ["qkembed", "qkembed_debug_off", "raw", "floor", "pybind11"]


def case_key(name):
    """Sorts cases by family, then library, raw, floor, pybind11 (the run itself is interleaved)."""
    group, _, variant = name.partition("/")
    return (GROUPS.index(group) if group in GROUPS else len(GROUPS), group,
            VARIANTS.index(variant) if variant in VARIANTS else len(VARIANTS),
            int(variant) if variant.isdigit() else 0, variant)


def medians(data):
    """(case name, its median aggregate) for every case, in family order."""
    found = {}
    for entry in data["benchmarks"]:
        name = entry.get("run_name", entry["name"])
        if entry.get("run_type") == "aggregate" and entry.get("aggregate_name") == "median":
            found[name] = entry
        elif entry.get("run_type") != "aggregate" and name not in found and entry.get("repetitions", 1) <= 1:
            found[name] = entry  # a single run is its own median
    return [(name, found[name]) for name in sorted(found, key=case_key)]


def spread(data, name):
    """Coefficient of variation of a case's times, in percent, or None."""
    for entry in data["benchmarks"]:
        if entry.get("run_name") == name and entry.get("aggregate_name") == "cv":
            return 100.0 * entry["real_time"]
    return None


def runs(data, name):
    return [e for e in data["benchmarks"] if e.get("run_name") == name and e.get("run_type") != "aggregate"]


def ns(entry):
    return entry["real_time"] * TO_NS[entry["time_unit"]]


def show_time(value_ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if value_ns >= scale:
            return "%.3g %s" % (value_ns / scale, unit)
    return "%.3g ns" % value_ns


def counterparts(entry):
    found = {}
    for word in entry.get("label", "").split():
        if "=" in word:
            key, value = word.split("=", 1)
            found[key] = value
    return found


def cpu_model():
    try:
        with io.open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except (IOError, OSError):
        pass
    return "unknown"


def table(rows, markdown):
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = []
    for n, row in enumerate(rows):
        cells = [cell.ljust(widths[i]) if i == 0 else cell.rjust(widths[i]) for i, cell in enumerate(row)]
        if markdown:
            lines.append("| " + " | ".join(cells) + " |")
            if n == 0:
                lines.append("|" + "|".join("-" * (w + 2) if i == 0 else "-" * (w + 1) + ":"
                                            for i, w in enumerate(widths)) + "|")
        else:
            lines.append("  ".join(cells).rstrip())
            if n == 0:
                lines.append("  ".join("-" * w for w in widths))
    return "\n".join(lines)


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    markdown = "--markdown" in argv
    log = None
    if "--log" in argv:
        log = argv[argv.index("--log") + 1]
        args.remove(log)
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    data = load(args[0])
    context = data["context"]
    cases = medians(data)
    by_name = dict(cases)
    heading = (lambda text: "\n## " + text + "\n") if markdown else (lambda text: "\n" + text + "\n" + "=" * len(text))

    print(heading("Machine"))
    print("- %d cores (nproc), %s" % (multiprocessing.cpu_count(), cpu_model()))
    print("- Python %s" % context.get("python", "?"))
    print("- pybind11 %s; Google Benchmark built as %s" % (context.get("pybind11", "?"),
                                                          context.get("library_build_type", "?")))
    print("- rules: %s" % context.get("rules", "?"))
    load_avg = context.get("load_avg")
    if load_avg:
        print("- load average at the start: %s" % ", ".join("%.2f" % x for x in load_avg))
    repetitions = max([e.get("repetitions", 1) for _, e in cases] or [1])
    print("- %s, %d repetitions interleaved at random; medians" % (context.get("date", "?"), repetitions))

    print(heading("Per call"))
    rows = [("case", "median", "spread", "vs raw", "vs pybind11")]
    for name, entry in cases:
        if "label" not in entry:
            continue
        other = counterparts(entry)
        cells = [name, show_time(ns(entry))]
        cv = spread(data, name)
        cells.append("%.1f%%" % cv if cv is not None else "")
        for key in ("raw", "pybind11"):
            peer = by_name.get(other.get(key, ""))
            cells.append("%.2f" % (ns(entry) / ns(peer)) if peer else "-")
        rows.append(tuple(cells))
    if len(rows) > 1:
        print(table(rows, markdown))

    print(heading("Targets and how to read them"))
    for what, case, peer, reading, test in TARGETS:
        a, b = by_name.get(case), by_name.get(peer)
        if not a or not b:
            continue
        ratio = ns(a) / ns(b)
        verdict = "" if test is None else (" (met)" if test(ratio) else " (MISSED)")
        print("- %s: %.2f %s%s" % (what, ratio, reading, verdict))

    growth = []
    for n in sorted(set(int(m.group(1)) for m in (re.match(r"table_\w+/(\d+)$", name) for name, _ in cases) if m)):
        code, text = by_name.get("table_code/%d" % n), by_name.get("table_text/%d" % n)
        row = ["%d" % n]
        for entry in (code, text):
            row.append(show_time(entry["per_order"] * 1e9) if entry else "-")
        row.append("%.1f" % (text["per_order"] / code["per_order"]) if code and text else "-")
        for name in ("table_code/%d" % n, "table_text/%d" % n):
            every = runs(data, name)
            if every:
                before = min(e["rss_before_KiB"] for e in every)
                after = max(e["rss_after_KiB"] for e in every)
                row.append("%d -> %d" % (before, after))
            else:
                row.append("-")
        failed = sum(int(e.get("failed_orders", 0)) for name in ("table_code/%d" % n, "table_text/%d" % n)
                     for e in runs(data, name))
        row.append("%d" % failed)
        growth.append(tuple(row))
    if growth:
        print(heading("Growth: whole tables through the library, per order"))
        header = ("orders", "code object", "text", "text/code", "RSS KiB, code", "RSS KiB, text", "failed")
        print(table([header] + growth, markdown))
        print("RSS: resident memory before the first and after the last pass of each case's repetitions.")

    if log:
        with io.open(log, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("qkbench: resident memory"):
                    print(line.strip())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
