#!/usr/bin/env python3
"""Writes docs/benchmarks.md and the plot of case b from the results of the
benchmark programs (JSON lines written with --tarvex_results) and the
instruction counts measured under callgrind. Standard library only."""

import argparse
import json
import math
import pathlib

PROGRAM_TITLES = {
    "bench_same_thread_emit": "a. Same-thread emit (listeners on the emitting thread)",
    "bench_queued_throughput": "b. Queued cross-thread throughput (1,000,000 messages per round)",
    "bench_blocking_round_trip": "c. Blocking round trip (100,000 sequential sends per round)",
    "bench_activity_reporting": "d. Activity reporting",
    "bench_queued_memory": "e. Memory per queued packet (1,000,000 packets waiting)",
}

# Each goal: (label, case, peers, test, description of the bound). With
# peers, the test applies to ours / the fastest of the peers (the smallest
# median; one peer in most goals); with none, to ours itself.
GOALS = [
    ("a", "a.int_1", ["qt5"], lambda r: r <= 1.0, "ours/qt5 <= 1"),
    ("a", "a.int_1", ["signals2"], lambda r: r <= 1.0, "ours/signals2 <= 1"),
    ("a", "a.int_1", ["sigc"], lambda r: r <= 1.5, "ours/sigc <= 1.5"),
    ("a", "a.int_4", ["qt5"], lambda r: r <= 1.0, "ours/qt5 <= 1"),
    ("a", "a.int_4", ["signals2"], lambda r: r <= 1.0, "ours/signals2 <= 1"),
    ("a", "a.int_4", ["sigc"], lambda r: r <= 1.5, "ours/sigc <= 1.5"),
    ("a.cut", "a.connect_cut", ["qt5"], lambda r: r <= 1.0, "ours/qt5 <= 1"),
    ("a.cut", "a.connect_cut_busy_1", ["qt5"], lambda r: r <= 1.0,
     "ours/qt5 <= 1"),
    ("a.cut", "a.connect_cut_busy_3", ["qt5"], lambda r: r <= 1.0,
     "ours/qt5 <= 1"),
    ("b", "b.int", ["tbb_queue", "mutex_deque"], lambda r: r <= 1.5,
     "ours/faster floor (tbb_queue, mutex_deque) <= 1.5"),
    ("b", "b.int", ["qt5_noglib"], lambda r: r <= 0.75, "ours/qt5_noglib <= 0.75"),
    ("b", "b.int", ["qt5"], lambda r: r <= 0.33, "ours/qt5 <= 0.33"),
    ("c", "c.pinned", ["futex"], lambda r: r <= 1.15, "ours/futex <= 1.15"),
    ("c", "c.pinned", ["qt5"], lambda r: r <= 1.0, "ours/qt5 <= 1"),
    ("d", "d.report_1", ["mutex_deque"], lambda r: r <= 1.5, "ours/mutex_deque <= 1.5"),
    ("d", "d.report_4", ["mutex_deque"], lambda r: r <= 1.5, "ours/mutex_deque <= 1.5"),
    ("d", "d.end_to_end", [], lambda v: v >= 2e6, "ours >= 2,000,000 reports/s"),
    ("e", "e.int_packets", [], lambda v: v <= 64, "ours <= 64 bytes/packet"),
]

# What would come next for a goal that is not met.
NEXT_STEPS = {
    "a": "Each listener still costs an out-of-line `Payload::deliver` with "
         "its own instrumentation scope and exception guard; one scope and "
         "one guard per emission, with the loop inlined into the emitter, "
         "would take most of that away.",
    "a.cut": "A connection's life takes two write holds (connect, cut), "
             "each one `membarrier` that interrupts every CPU running a "
             "thread of the process, besides a heap connection; the "
             "emitter's and the listener's destruction take none when "
             "nothing is left to cut. Batching the fences of several "
             "writers behind one call would be next.",
    "b": "Each post still copies the wake-up callable's `shared_ptr` under "
         "the record's mutex, and producer and consumer share the "
         "connection's count; the next step is a wake-up handover through "
         "the same reader pins (an atomic pointer replaced under the write "
         "hold and retired like a connection) and connection references "
         "taken once per batch of packets.",
    "c": "A blocking send still allocates its payload and gate record on "
         "the heap; building both in the sender's frame (it outlives every "
         "delivery) is the next step.",
    "d": "The dispatcher's queue is a mutex and a deque; a queue without a "
         "lock for the reporting threads would be next.",
    "e": "A queued `int` packet is a heap payload plus a queue entry; "
         "keeping small arguments in the queue entry itself would be next.",
}

# Units where a higher figure is better.
HIGHER_IS_BETTER = ("reports/s",)


def fmt(value):
    if value >= 1e6:
        return f"{value / 1e6:.2f}M"
    if value >= 100:
        return f"{value:.0f}"
    if value >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}"


def load(path):
    cases = {}  # case -> {"program", "unit", "subjects": {subject: row}}
    order = []
    for line in pathlib.Path(path).read_text().splitlines():
        if not line.strip():
            continue
        row = json.loads(line)
        case = cases.setdefault(row["case"], {"program": row["program"],
                                              "unit": row["unit"],
                                              "subjects": {}})
        if row["case"] not in order:
            order.append(row["case"])
        case["subjects"][row["subject"]] = row
    return cases, order


def cell(row):
    return f"{fmt(row['median'])} [{fmt(row['min'])}–{fmt(row['max'])}]"


def tables(cases, order):
    out = []
    programs = []
    for name in order:
        if cases[name]["program"] not in programs:
            programs.append(cases[name]["program"])
    for program in programs:
        names = [n for n in order if cases[n]["program"] == program]
        peers = []
        for n in names:
            for s in cases[n]["subjects"]:
                if s != "ours" and s not in peers:
                    peers.append(s)
        out.append(f"### {PROGRAM_TITLES.get(program, program)}\n")
        out.append(f"Program `{program}`. Median [min–max] of the rounds; "
                   "ratio = ours / peer (below 1: ours is lower).\n")
        head = ["case", "unit", "ours"] + peers + [f"ours/{p}" for p in peers]
        out.append("| " + " | ".join(head) + " |")
        out.append("|" + "---|" * len(head))
        for n in names:
            subjects = cases[n]["subjects"]
            ours = subjects.get("ours")
            row = [n, cases[n]["unit"], cell(ours) if ours else "—"]
            row += [cell(subjects[p]) if p in subjects else "—" for p in peers]
            for p in peers:
                if ours and p in subjects and subjects[p]["median"] > 0:
                    row.append(f"{ours['median'] / subjects[p]['median']:.2f}")
                else:
                    row.append("—")
            out.append("| " + " | ".join(row) + " |")
        out.append("")
    return out


def goal_figures(cases, case, peers):
    """(median figure, worst-round figure, peer used) of a goal, or None.
    The worst-round figure takes our worst round against the peer's best:
    the ratio a reader would see if the rounds fell the wrong way."""
    subjects = cases.get(case, {}).get("subjects", {})
    ours = subjects.get("ours")
    if not ours or any(p not in subjects for p in peers):
        return None
    if not peers:
        higher = cases[case]["unit"] in HIGHER_IS_BETTER
        return ours["median"], ours["min"] if higher else ours["max"], None
    peer = min(peers, key=lambda p: subjects[p]["median"])
    median = ours["median"] / subjects[peer]["median"]
    worst = ours["max"] / min(subjects[p]["min"] for p in peers)
    return median, worst, peer


def goals(cases):
    out = ["A goal is met when the median ratio is within its bound. The "
           "worst-round ratio divides our slowest round by the peer's "
           "fastest: when it is within the bound too, the goal holds with "
           "room to spare.", "",
           "| goal | case | bound | median | worst round | met |",
           "|---|---|---|---|---|---|"]
    for label, case, peers, test, bound in GOALS:
        figures = goal_figures(cases, case, peers)
        if figures is None:
            out.append(f"| {label} | {case} | {bound} | not measured | — | — |")
            continue
        median, worst, peer = figures
        show = (lambda v: f"{v:.2f}") if peers else fmt
        against = f" (vs {peer})" if len(peers) > 1 else ""
        out.append(f"| {label} | {case} | {bound} | {show(median)}{against} | "
                   f"{show(worst)} | {'yes' if test(median) else 'no'} |")
    return out


def meaning(cases):
    """A short reading of the results for somebody choosing a library."""
    def ratio(case, peer):
        figures = goal_figures(cases, case, [peer])
        return f"{figures[0]:.2f}x" if figures else "unmeasured"

    unmet = []
    for label, case, peers, test, _ in GOALS:
        figures = goal_figures(cases, case, peers)
        if figures and not test(figures[0]) and label not in unmet:
            unmet.append(label)
    next_steps = []
    if unmet:
        next_steps = ["Goals not met, and the next step:", ""]
        next_steps += [f"- {label}: {NEXT_STEPS[label]}" for label in unmet]
        next_steps.append("")
    return [
        "## What this means", "",
        "For a reader choosing a signals library: on the emitting thread "
        f"(case a) one `libvesk` emit to one listener costs {ratio('a.int_1', 'qt5')} "
        f"a Qt 5 direct signal, {ratio('a.int_1', 'signals2')} Boost.Signals2 and "
        f"{ratio('a.int_1', 'sigc')} libsigc++, which makes no thread-safety "
        "promise at all: libvesk pays for letting any thread connect and cut "
        "while others emit. Across threads (case b) a queued `int` costs "
        f"{ratio('b.int', 'qt5')} of Qt 5's queued connection and "
        f"{ratio('b.int', 'tbb_queue')} a bare oneTBB queue, the queue it "
        "rides on: the difference is the price of the signal layer (a heap "
        "payload, a connection reference, the receiver's wake-up). A "
        "blocking call "
        f"to another thread (case c) costs {ratio('c.pinned', 'futex')} the "
        "bare futex ping-pong that is its floor. The cross-thread figures "
        "move with the scheduler: compare the worst-round column before "
        "relying on a ratio near 1.", ""] + next_steps


def instructions_table(path):
    counts = json.loads(pathlib.Path(path).read_text())
    out = ["| subject | instructions per emit | ours / subject |",
           "|---|---|---|"]
    ours = counts.get("ours")
    for subject, count in counts.items():
        ratio = f"{ours / count:.2f}" if ours and subject != "ours" else "—"
        out.append(f"| {subject} | {count:.0f} | {ratio} |")
    return out


def rate_text(rate):
    """The plot's one number format: millions of messages per second."""
    return f"{rate / 1e6:.2f}M"


def nice_ceiling(value):
    """The smallest round step (1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8 times a
    power of ten) that is at least value, so the axis ends just past the
    data."""
    if value <= 0:
        return 1
    power = 10 ** math.floor(math.log10(value))
    for step in (1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10):
        if step * power >= value:
            return step * power
    return 10 * power


def tick_intervals(scale_max):
    """How many equal intervals split the axis at round values."""
    for intervals in (5, 4, 3, 6, 2):
        step = scale_max / intervals
        mantissa = step / 10 ** math.floor(math.log10(step))
        if any(abs(mantissa - m) < 1e-9 for m in (1, 2, 2.5, 5)):
            return intervals
    return 4


def plot(cases, path):
    """Horizontal bars: messages per second of each subject of case b (the
    median of the rounds), one bar per message type, with a whisker from the
    slowest round to the fastest."""
    kinds = [k for k in ("b.int", "b.u16string") if k in cases]
    subjects = []
    for k in kinds:
        for s in cases[k]["subjects"]:
            if s not in subjects:
                subjects.append(s)
    colours = {"b.int": "#3b6ea5", "b.u16string": "#e0913a"}
    # Rates from the time per message: the slowest round is the max time.
    rates = {(k, s): (1e9 / row["max"], 1e9 / row["median"], 1e9 / row["min"])
             for k in kinds for s, row in cases[k]["subjects"].items()}
    top = max((r[2] for r in rates.values()), default=1)
    scale_max = nice_ceiling(top)
    left, width, bar, gap = 130, 520, 18, 14
    height = 60 + len(subjects) * (len(kinds) * bar + gap) + 40
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{left + width + 150}" '
           f'height="{height}" font-family="sans-serif" font-size="12">',
           '<rect width="100%" height="100%" fill="white"/>',
           f'<text x="{left}" y="20" font-size="14" font-weight="bold">'
           'Case b: queued throughput, messages/s (bar: median; '
           'whisker: min–max of the rounds)</text>']
    y = 40
    for s in subjects:
        svg.append(f'<text x="{left - 8}" y="{y + bar * len(kinds) / 2 + 4}" '
                   f'text-anchor="end">{s}</text>')
        for k in kinds:
            if (k, s) in rates:
                low, median, high = rates[(k, s)]
                w = width * median / scale_max
                x_low = left + width * low / scale_max
                x_high = left + width * high / scale_max
                mid = y + (bar - 2) / 2
                svg.append(f'<rect x="{left}" y="{y}" width="{w:.1f}" '
                           f'height="{bar - 2}" fill="{colours[k]}"/>')
                svg.append(f'<line x1="{x_low:.1f}" y1="{mid:.1f}" '
                           f'x2="{x_high:.1f}" y2="{mid:.1f}" stroke="black"/>')
                for x in (x_low, x_high):
                    svg.append(f'<line x1="{x:.1f}" y1="{y + 3}" x2="{x:.1f}" '
                               f'y2="{y + bar - 5}" stroke="black"/>')
                svg.append(f'<text x="{max(x_high, left + w) + 4:.1f}" '
                           f'y="{y + bar - 5}">{rate_text(median)}</text>')
            y += bar
        y += gap
    intervals = tick_intervals(scale_max)
    for i in range(intervals + 1):
        x = left + width * i / intervals
        svg.append(f'<line x1="{x:.1f}" y1="36" x2="{x:.1f}" y2="{y}" '
                   'stroke="#ccc" stroke-width="1"/>')
        svg.append(f'<text x="{x:.1f}" y="{y + 14}" text-anchor="middle">'
                   f'{rate_text(scale_max * i / intervals)}</text>')
    legend_y = y + 30
    x = left
    for k in kinds:
        svg.append(f'<rect x="{x}" y="{legend_y - 10}" width="12" height="12" '
                   f'fill="{colours[k]}"/>')
        svg.append(f'<text x="{x + 16}" y="{legend_y}">{k[2:]}</text>')
        x += 120
    svg.append("</svg>")
    # Leave room for the legend.
    svg[0] = svg[0].replace(f'height="{height}"', f'height="{legend_y + 12}"')
    pathlib.Path(path).write_text("\n".join(svg) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--results", required=True)
    parser.add_argument("--instructions")
    parser.add_argument("--command", required=True)
    parser.add_argument("--machine", default="")
    parser.add_argument("--environment", action="append", default=[],
                        help="one line on the build or a peer's version")
    parser.add_argument("--out", required=True)
    parser.add_argument("--plot", required=True)
    args = parser.parse_args()

    cases, order = load(args.results)
    plot(cases, args.plot)
    plot_name = pathlib.Path(args.plot).name
    doc = ["# Benchmarks", "",
           "Produced by:", "", "```sh", args.command, "```", ""]
    if args.machine:
        doc += ["Machine: " + args.machine, ""]
    if args.environment:
        doc += [f"- {line}" for line in args.environment] + [""]
    doc += [
        "Every program runs our code (`ours`) and its peers side by side in one "
        "run, each in at least 5 rounds randomly interleaved (Google Benchmark "
        "repetitions); every figure is the median with the min–max of the "
        "rounds. Slots of every subject do the same small work (add the "
        "argument, or a string's length, to a sum). Lower is better except "
        "for reports/s. Case a measures CPU time per emit and case d's "
        "reporting cost the reporting threads' CPU time per report; the "
        "others measure wall time from the first send to the last slot run, "
        "or resident memory.", "",
        "Read the ratios, not the absolute figures: every subject of a case "
        "ran in the same run, interleaved, on the same machine. The cross-"
        "thread cases (b, c, d) depend on how the scheduler places two or "
        "more busy threads; on a shared machine their figures, and the "
        "floors' above all, can move by a factor of two between runs, so "
        "look at the min–max spread before trusting a ratio near its bound.",
        "",
        "## Goals", ""]
    doc += goals(cases)
    doc += [""] + meaning(cases)
    doc += ["## Results", ""]
    doc += tables(cases, order)
    if args.instructions and pathlib.Path(args.instructions).exists():
        doc += ["### Instructions per same-thread emit (`void(int)`, one listener)",
                "",
                "Counted with `valgrind --tool=callgrind` on "
                "`bench_emit_instructions`, run with two emit counts; the "
                "difference of the totals divided by the difference of the "
                "counts.", ""]
        doc += instructions_table(args.instructions)
        doc.append("")
    doc += ["## Plot of case b", "", f"![messages per second]({plot_name})", ""]
    pathlib.Path(args.out).write_text("\n".join(doc))


if __name__ == "__main__":
    main()
