"""Medians of the heavy page's runs, one line "plain|host <JSON>" each on
standard input, as a table (scripts/bench-web-windows.sh); the editor's
range shows how far single runs spread."""
import json
import statistics
import sys

runs = {"plain": [], "host": []}
for line in sys.stdin:
    where, result = line.split(" ", 1)
    runs[where].append(json.loads(result))

print(f"{'window':<18}{'editor ms':>10}{'(range)':>12}{'plot ms':>9}"
      f"{'frames/s':>10}  runs")
for where, name in (("plain", "plain WebKitGTK"), ("host", "TARVEXWindow")):
    def values(key):
        return [run[key] for run in runs[where]]
    editor = values("editorMs")
    spread = f"{min(editor):.0f}-{max(editor):.0f}"
    print(f"{name:<18}{statistics.median(editor):>10.0f}{spread:>12}"
          f"{statistics.median(values('plotMs')):>9.0f}"
          f"{statistics.median(values('framesPerSecond')):>10.1f}"
          f"  {len(editor)}")
