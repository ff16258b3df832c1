"""Medians of the heavy page's runs, one line "plain|host <JSON>" each on
standard input, as a table (scripts/bench-web-windows.sh)."""
import json
import statistics
import sys

runs = {"plain": [], "host": []}
for line in sys.stdin:
    where, result = line.split(" ", 1)
    runs[where].append(json.loads(result))

print(f"{'window':<18}{'editor ms':>11}{'plot ms':>9}{'frames/s':>10}  runs")
for where, name in (("plain", "plain WebKitGTK"), ("host", "TARVEXWindow")):
    def median(key):
        return statistics.median(run[key] for run in runs[where])
    print(f"{name:<18}{median('editorMs'):>11.0f}{median('plotMs'):>9.0f}"
          f"{median('framesPerSecond'):>10.1f}  {len(runs[where])}")
