#!/usr/bin/env bash
# Measures web windows in both process models (one web helper per host, one
# per window): time from opening a window to its first rendered page, and
# the memory (PSS) of the whole process tree after each window; then the
# command socket's round trips; then a heavy page (bench/web/heavy_page.html)
# in TARVEXWindow and in a plain WebKitGTK window. Runs under a private Xvfb
# and writes docs/benchmarks-web-windows.md.
#   scripts/bench-web-windows.sh [build-folder] [output-folder]
# (defaults: build/bench and docs; scripts/bench.sh calls it.)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
out_dir=${2:-docs}
bench=$build/bench/web_windows_bench
cmake --build "$build" --target web_windows_bench tarvex-web-helper \
  window_commands_bench TARVEXWindow tarvexctl plain_web_window >/dev/null

work=$(mktemp -d)
xvfb_pid=
host_pid=
heavy_pid=
cleanup() {
  if [ -n "$heavy_pid" ]; then kill -TERM -- "-$heavy_pid" 2>/dev/null || true; fi
  if [ -n "$host_pid" ]; then kill -TERM -- "-$host_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 \
  3>"$work/display" >"$work/xvfb.txt" 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do grep -q . "$work/display" && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export TARVEX_WEB_HELPER=$build/libexec/tarvex/tarvex-web-helper

run() { TARVEX_WEB_HELPER_PER_WINDOW=$1 "$bench"; }
per_host=$(run 0)
per_window=$(run 1)

# The command socket: a host with one window, driven by the benchmark.
session=$(cat /proc/sys/kernel/random/uuid)
page=$work/page.html
echo '<html><body style="background:#1f6feb"></body></html>' >"$page"
TARVEX_SESSION_ID=$session TARVEX_ENDPOINT_DIR=$work/endpoints \
  XDG_RUNTIME_DIR=$work ORV_DIAGNOSTIC_DEST=$work/host.log \
  "$build/host/TARVEXWindow" --url="file://$page" --position=10,10,400,300 \
  >"$work/host.txt" 2>&1 &
host_pid=$!
published=$work/endpoints/$session/TarvexWindowCommandSocket
for _ in $(seq 600); do [ -s "$published" ] && break; sleep 0.1; done
sleep 2  # let the first page load
commands=$(TARVEX_COMMAND_SOCKET=$(cat "$published") \
  TARVEX_BENCH_WINDOW=window-$host_pid-1 \
  "$build/bench/window_commands_bench" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true 2>&1 | grep -E "^(BM_|Bench|---)")
kill -TERM -- "-$host_pid"
host_pid=

# The heavy page, in a plain WebKitGTK window and in TARVEXWindow (each its
# own process tree, one after the other), five rounds in turn, with WebKit's
# compositing off (as in the tests) and on. Each prints the page's JSON.
heavy_page=file://$PWD/bench/web/heavy_page.html
heavy_rect=10,10,800,600
heavy_in_plain() { timeout 150 "$build/bench/plain_web_window" "$heavy_page" "$heavy_rect"; }
heavy_in_host() {
  local session published
  session=$(cat /proc/sys/kernel/random/uuid)
  TARVEX_SESSION_ID=$session TARVEX_ENDPOINT_DIR=$work/endpoints \
    XDG_RUNTIME_DIR=$work ORV_DIAGNOSTIC_DEST=$work/heavy.log \
    "$build/host/TARVEXWindow" --url="$heavy_page" \
    --position="$heavy_rect" >"$work/heavy.txt" 2>&1 &
  heavy_pid=$!
  published=$work/endpoints/$session/TarvexWindowCommandSocket
  for _ in $(seq 600); do [ -s "$published" ] && break; sleep 0.1; done
  # The result comes as the page's title, watched rather than asked for, so
  # that nothing else runs beside the page while it works.
  python3 -c '
import json, sys
for line in sys.stdin:
    title = json.loads(line).get("setTitle", {}).get("title", "")
    if title.startswith("result "):
        print(title[len("result "):])
        break
' < <(TARVEX_SESSION_ID=$session TARVEX_ENDPOINT_DIR=$work/endpoints \
        timeout 150 "$build/webwindows/tarvexctl/tarvexctl" watch --json)
  kill -TERM -- "-$heavy_pid"
  wait "$heavy_pid" 2>/dev/null || true
  heavy_pid=
}
heavy_rounds() {
  for _ in 1 2 3 4 5; do
    echo "plain $(heavy_in_plain)"
    echo "host $(heavy_in_host)"
  done
}
heavy_table() { python3 bench/web/heavy_table.py; }
heavy_without=$(WEBKIT_DISABLE_COMPOSITING_MODE=1 heavy_rounds | heavy_table)
heavy_with=$(WEBKIT_DISABLE_COMPOSITING_MODE=0 heavy_rounds | heavy_table)

{
  echo "# Web windows: first paint and memory"
  echo
  echo "Measured by \`scripts/bench-web-windows.sh\` ($(date -u +%Y-%m-%d)) on"
  echo "$(nproc) CPUs, $(uname -r), WebKitGTK $(pkg-config --modversion webkit2gtk-4.1),"
  echo "under Xvfb without compositing. Each window opens the same local page;"
  echo "\"first paint\" runs from \`NativeWindow::newWindow\` to the page's colour"
  echo "on the screen (the first window includes starting the helper and WebKit's"
  echo "network and web processes); PSS counts the opening process, the helpers"
  echo "and WebKit's processes, 1.5 s after the paint."
  echo
  echo '```'
  echo "$per_host"
  echo
  echo "$per_window"
  echo '```'
  echo
  echo "The host runs one helper for all its windows: a further window then"
  echo "costs one web process rather than a whole GTK 3 and WebKit UI process"
  echo "and a network process, and it paints sooner because nothing has to"
  echo "start. A helper crash takes every window's page with it; the host"
  echo "restarts the helper and reloads them (see platform/README.md)."
  echo
  echo "## Commands through the socket"
  echo
  echo "One client of a host with one window (\`bench/window_commands.cpp\`):"
  echo "a round trip of \`executeJS(\"1+1\")\` (host, helper and web process"
  echo "and back) and of \`getPosition\` (answered by the host alone), and"
  echo "\`getPosition\` commands served per second with 64 in flight."
  echo "Five repetitions of wall-clock time; mean, median and spread."
  echo
  echo '```'
  echo "$commands"
  echo '```'
  echo
  echo "## A heavy page beside a plain WebKitGTK window"
  echo
  echo "\`bench/web/heavy_page.html\` in TARVEXWindow and in a plain WebKitGTK"
  echo "window (\`bench/plain_web_window.cpp\`: one GTK 3 window, one web view),"
  echo "both 800x600: an editor's 4,000-line document built and then changed"
  echo "300 times with a layout after each change, a 20,000-point plot drawn"
  echo "30 times, and the frames per second of a page redrawing that plot on"
  echo "every animation frame for 3 s. Medians of five runs of each, taken in"
  echo "turn; the editor's range shows how far single runs spread on this"
  echo "shared machine. Under Xvfb WebKit's compositing draws with Mesa's"
  echo "software GL, hence both settings."
  echo
  echo "Compositing off (as in the tests):"
  echo
  echo '```'
  echo "$heavy_without"
  echo '```'
  echo
  echo "Compositing on:"
  echo
  echo '```'
  echo "$heavy_with"
  echo '```'
} >"$out_dir/benchmarks-web-windows.md"
echo "=== bench: wrote $out_dir/benchmarks-web-windows.md"
cat "$out_dir/benchmarks-web-windows.md"
