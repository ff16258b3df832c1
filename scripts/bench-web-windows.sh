#!/usr/bin/env bash
# Measures web windows in both process models (one web helper per host, one
# per window): time from opening a window to its first rendered page, and
# the memory (PSS) of the whole process tree after each window. Runs under a
# private Xvfb and writes docs/benchmarks-web-windows.md.
#   scripts/bench-web-windows.sh [build-folder] [output-folder]
# (defaults: build/bench and docs; scripts/bench.sh calls it.)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
out_dir=${2:-docs}
bench=$build/bench/web_windows_bench
cmake --build "$build" --target web_windows_bench tarvex-web-helper \
  window_commands_bench TARVEXWindow >/dev/null

work=$(mktemp -d)
xvfb_pid=
host_pid=
cleanup() {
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
} >"$out_dir/benchmarks-web-windows.md"
echo "=== bench: wrote $out_dir/benchmarks-web-windows.md"
cat "$out_dir/benchmarks-web-windows.md"
