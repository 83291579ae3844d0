"""Turns one qkbench run (its JSON output) into the tables bench/run prints.

    report.py RESULTS.json [--log RUN.log] [--markdown]

Every figure comes from that one run. Two kinds of ratio are shown:

- paired: a case "pair/A~B" alternates batches of A and of B (A-B, then
  B-A) and takes the median, over all batch pairs, of A's time per operation
  divided by B's; the figure shown is the median of that over the
  repetitions. A slow spell of a shared machine falls on both sides of a pair
  alike, so this is the ratio to read.
- medians: the median time of case A divided by the median time of case B,
  each case timed alone, the repetitions of all cases interleaved at random.

Below 1.00 means A is faster than B. Runs on the build's interpreter, 2.7 or 3.x.
"""
from __future__ import print_function

import io
import json
import multiprocessing
import re
import sys

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

GROUPS = ["function", "writer", "method", "method_int", "get_global", "set_global", "rules_text", "rules_code",
          "order_text", "order_code", "table_code", "table_text", "pair"]
VARIANTS = ["qkembed", "qkembed_debug_off", "qkembed_timeout_off", "qkembed_timeout", "raw", "floor", "pybind11"]

# (what is compared, A, B, how to read A/B, target test or None)
TARGETS = [
    ("QK_Run_Function against the raw interface doing the same work", "function/qkembed", "function/raw",
     "times the raw time; target at most 1.10", lambda r: r <= 1.10),
    ("QK_Run_Function against pybind11 import + attr + call", "function/qkembed", "function/pybind11",
     "times pybind11's time; target below 1.00", lambda r: r < 1.00),
    ("QK_Run_Codestr against QK_Run_Bytecode, the rules of one order", "rules_text/qkembed", "rules_code/qkembed",
     "times faster from the code object; target at least 20", lambda r: r >= 20.0),
    ("the same for a whole order (bind three globals, run, read two back)", "order_text/qkembed",
     "order_code/qkembed", "times faster from the code object", None),
    ("QK_Run_Function with QK_DEBUG stored 0 before every call, against the plain call",
     "function/qkembed_debug_off", "function/qkembed", "times as long (1.00: the flag costs nothing measurable)",
     None),
    ("QK_Run_Method with QK_DEBUG stored 0 before every call, against the plain call", "method/qkembed_debug_off",
     "method/qkembed", "times as long", None),
    ("QK_Run_Bytecode with QK_DEBUG stored 0 before every run, against the raw evaluation",
     "rules_code/qkembed_debug_off", "rules_code/raw", "times the raw time", None),
    ("QK_Run_Function with QK_TIMEOUT stored 0 before every call, against the plain call",
     "function/qkembed_timeout_off", "function/qkembed", "times as long (1.00: the flag costs nothing measurable)",
     None),
    ("QK_Run_Function under a time limit (10 s, never reached), against the plain call",
     "function/qkembed_timeout", "function/qkembed", "times as long", None),
    ("QK_Run_Method under a time limit (10 s, never reached), against the plain call", "method/qkembed_timeout",
     "method/qkembed", "times as long", None),
]


def load(path):
    with io.open(path, encoding="utf-8") as f:
        return json.load(f)


def case_key(name):
    """Sorts by family, then library, raw, floor, pybind11 (the run itself is interleaved)."""
    group, _, variant = name.partition("/")
    return (GROUPS.index(group) if group in GROUPS else len(GROUPS), group,
            VARIANTS.index(variant) if variant in VARIANTS else len(VARIANTS),
            int(variant) if variant.isdigit() else 0, variant)


def aggregates(data, kind):
    """Case name -> its aggregate entry of KIND ("median", "cv"); a lone run is its own median."""
    found = {}
    for entry in data["benchmarks"]:
        name = entry.get("run_name", entry["name"])
        if entry.get("run_type") == "aggregate":
            if entry.get("aggregate_name") == kind:
                found[name] = entry
        elif kind == "median" and entry.get("repetitions", 1) <= 1 and name not in found:
            found[name] = entry
    return found


def runs(data, name):
    return [e for e in data["benchmarks"] if e.get("run_name") == name and e.get("run_type") != "aggregate"]


def ns(entry):
    return entry["real_time"] * TO_NS[entry["time_unit"]]


def show_time(value_ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if value_ns >= scale:
            return "%.3g %s" % (value_ns / scale, unit)
    return "%.3g ns" % value_ns


def label_words(entry):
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


class Run(object):
    def __init__(self, data):
        self.data = data
        self.median = aggregates(data, "median")
        self.cv = aggregates(data, "cv")
        self.pairs = {}  # (A, B) -> (median ratio, cv of the ratio over the repetitions)
        for name, entry in self.median.items():
            words = label_words(entry)
            if name.startswith("pair/") and "a" in words and "ratio" in entry:
                spread = self.cv.get(name, {}).get("ratio")
                self.pairs[(words["a"], words["b"])] = (entry["ratio"], spread)

    def cases(self):
        return [name for name in sorted(self.median, key=case_key) if not name.startswith("pair/")]

    def paired(self, a, b):
        """A/B from a pair case, in either direction, or None."""
        if (a, b) in self.pairs:
            return self.pairs[(a, b)][0]
        if (b, a) in self.pairs:
            return 1.0 / self.pairs[(b, a)][0]
        return None

    def by_medians(self, a, b):
        if a in self.median and b in self.median:
            return ns(self.median[a]) / ns(self.median[b])
        return None


def ratio_text(value):
    return "-" if value is None else "%.2f" % value


def main(argv):
    markdown = "--markdown" in argv
    args = [a for a in argv[1:] if a != "--markdown"]
    log = None
    if "--log" in args:
        log = args[args.index("--log") + 1]
        args = [a for a in args if a not in ("--log", log)]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    data = load(args[0])
    run = Run(data)
    context = data["context"]
    if markdown:
        heading = lambda text: "\n### " + text + "\n"
    else:
        heading = lambda text: "\n" + text + "\n" + "=" * len(text)

    print(heading("Machine"))
    print("- %d cores (nproc), %s" % (multiprocessing.cpu_count(), cpu_model()))
    print("- Python %s" % " ".join(context.get("python", "?").split()))
    print("- pybind11 %s; Google Benchmark's own library built as %s" % (
        context.get("pybind11", "?"), context.get("library_build_type", "?")))
    print("- rules: %s" % context.get("rules", "?"))
    if context.get("load_avg"):
        print("- load average at the start: %s" % ", ".join("%.2f" % x for x in context["load_avg"]))
    repetitions = max([e.get("repetitions", 1) for e in run.median.values()] or [1])
    print("- %s; %d repetitions, interleaved at random" % (context.get("date", "?"), repetitions))

    print(heading("Per call (median time; ratios: paired, then by medians)"))
    rows = [("case", "median", "spread", "vs raw", "(medians)", "vs pybind11", "(medians)")]
    for name in run.cases():
        entry = run.median[name]
        words = label_words(entry)
        if "raw" not in words and "pybind11" not in words:
            continue
        cv = run.cv.get(name)
        row = [name, show_time(ns(entry)), "%.0f%%" % (100 * cv["real_time"]) if cv else ""]
        for key in ("raw", "pybind11"):
            peer = words.get(key)
            if not peer or peer == name:
                row += ["-", "-"] if peer != name else ["1.00", "1.00"]
                continue
            row += [ratio_text(run.paired(name, peer)), ratio_text(run.by_medians(name, peer))]
        rows.append(tuple(row))
    if len(rows) > 1:
        print(table(rows, markdown))
    print("spread: coefficient of variation of the case's time over the repetitions.")

    if run.pairs:
        print(heading("Paired cases"))
        rows = [("A", "B", "A/B", "spread")]
        for (a, b) in sorted(run.pairs, key=lambda p: (case_key(p[0]), case_key(p[1]))):
            ratio, spread = run.pairs[(a, b)]
            rows.append((a, b, "%.3f" % ratio, "%.1f%%" % (100 * spread) if spread is not None else ""))
        print(table(rows, markdown))
        print("spread: coefficient of variation of the pair's ratio over the repetitions.")

    print(heading("Targets and how to read them"))
    for what, a, b, reading, test in TARGETS:
        value = run.paired(a, b)
        how = "paired"
        if value is None:
            value, how = run.by_medians(a, b), "by medians"
        if value is None:
            continue
        verdict = "" if test is None else (": met" if test(value) else ": MISSED")
        print("- %s: %.2f %s (%s)%s" % (what, value, reading, how, verdict))

    sizes = sorted(set(int(m.group(1)) for m in (re.match(r"table_\w+/(\d+)$", n) for n in run.cases()) if m))
    if sizes:
        print(heading("Growth: whole tables through the library"))
        rows = [("orders", "per order, code", "per order, text", "text/code", "RSS KiB, code", "RSS KiB, text",
                 "failed")]
        for n in sizes:
            names = ("table_code/%d" % n, "table_text/%d" % n)
            code, text = [run.median.get(name) for name in names]
            row = ["%d" % n]
            row += [show_time(e["per_order"] * 1e9) if e else "-" for e in (code, text)]
            row.append("%.1f" % (text["per_order"] / code["per_order"]) if code and text else "-")
            failed = 0
            for name in names:
                every = runs(data, name)
                failed += sum(int(e.get("failed_orders", 0)) for e in every)
                if every:
                    # The repetition whose passes grew the resident size most.
                    worst = max(every, key=lambda e: e["rss_after_KiB"] - e["rss_before_KiB"])
                    row.append("%d / %d -> %d (%d)" % (worst["rss_empty_KiB"], worst["rss_before_KiB"],
                                                       worst["rss_after_KiB"], worst["validated"]))
                else:
                    row.append("-")
            row.append("%d" % failed)
            rows.append(tuple(row))
        print(table(rows, markdown))
        print("RSS KiB: resident size without the table / with the table built -> after the passes over it "
              "(orders validated by those passes), from the repetition in which it grew most.")

    if log:
        with io.open(log, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("qkbench: resident memory"):
                    print("Whole process: " + line.strip()[len("qkbench: "):] + ".")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
