#!/usr/bin/env bash
# Runs TARVEXWindow the way the product does, for a person to watch: under a
# private Xvfb display when there is no display, with a product session id,
# an endpoint folder and a log file, showing the panel page shipped in
# examples/app/, the app folder it serves as tarvex://app/. It waits for the published process-group id and the
# rendered page, saves a screenshot of the window into the build folder and
# checks that the page's colours are in it, sends SIGTERM to the process
# group, and shows the exit code, the log, that the publication is gone and
# that no process of the group is left.
#   scripts/demo-window-host.sh [build-folder]   (default: build/default)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
exe=$build/host/TARVEXWindow
app_root=$PWD/examples/app
url=tarvex://app/
page_title="TARVEX panel"      # the page's <title>: the window's title
page_colour="#FFD33D"          # the panel's background
work=$build/window-host-demo
screenshot=$build/tarvexwindow-screenshot.png
rm -rf "$work"
mkdir -p "$work"

session=$(cat /proc/sys/kernel/random/uuid)
export TARVEX_SESSION_ID=$session
export TARVEX_ENDPOINT_DIR=$PWD/$work/endpoints
export ORV_DIAGNOSTIC_DEST=$PWD/$work/host.log
endpoint=$TARVEX_ENDPOINT_DIR/$session/ZelWindowHostPosixGroupId

xvfb_pid=
host_pid=
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill -KILL "$host_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# Waits up to $1 seconds for the command in the other arguments to succeed.
wait_for() {
  local seconds=$1
  shift
  local tries=$((seconds * 10))
  until "$@"; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ]; then return 1; fi
    sleep 0.1
  done
}

if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display and writes its number to fd 3.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 \
    3>"$work/display" >"$work/xvfb.txt" 2>&1 &
  xvfb_pid=$!
  wait_for 30 grep -q . "$work/display" || {
    echo "Xvfb did not start:"; cat "$work/xvfb.txt"; exit 1; }
  export DISPLAY=:$(head -n1 "$work/display")
  # No GPU under Xvfb: WebKit paints faster without its compositor.
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
  echo "no display: started Xvfb on $DISPLAY"
fi

echo "starting: TARVEXWindow --app-root=$app_root --url=$url" \
  "--position=40,40,720,420 --visible=1"
echo "  session $session"
"$exe" --app-root="$app_root" --url="$url" --position=40,40,720,420 --visible=1 \
  >"$work/output.txt" 2>&1 &
host_pid=$!

window_shown() {
  xwininfo -name "$page_title" 2>/dev/null | grep -q 'Map State: IsViewable'
}
# The panel's colour at its top-left corner (the page has rendered).
page_rendered() {
  import -window "$window" "$screenshot" 2>/dev/null &&
    convert "$screenshot" -crop 1x1+40+40 txt:- 2>/dev/null |
      grep -qi "$page_colour"
}
if ! wait_for 60 test -s "$endpoint"; then
  echo "no endpoint was published; output:"; cat "$work/output.txt"; exit 1
fi
group=$(cat "$endpoint")
echo "published group id $group under $endpoint (process $host_pid)"
if ! wait_for 60 window_shown; then
  echo "the window did not appear; output:"; cat "$work/output.txt"; exit 1
fi
window=$(xwininfo -name "$page_title" | awk '/Window id:/ {print $4}')
if ! wait_for 60 page_rendered; then
  echo "the page did not render into the window; output:"
  cat "$work/output.txt"; exit 1
fi
echo "page rendered in the window titled \"$page_title\";" \
  "screenshot saved to $screenshot"

echo
echo "--- driving the host with tarvexctl, as a product component would"
ctl=$build/webwindows/tarvexctl/tarvexctl
"$ctl" watch >"$work/events.txt" 2>&1 &
watch_pid=$!
second=$("$ctl" open "$url" --geometry 420,300,360,240 --title "Second panel")
echo "opened a second window: $second"
echo "windows: $("$ctl" list | tr '\n' ' ')"
echo "its title, by script: $("$ctl" eval "$second" "document.title")"
"$ctl" eval "$second" \
  "document.getElementById('status').textContent = 'set by tarvexctl'" \
  >/dev/null
"$ctl" screenshot "$second" "$PWD/$build/tarvexwindow-second.png"
echo "its screenshot: $build/tarvexwindow-second.png"
echo "moved to: $("$ctl" move "$second" 400,280,400,260)"
echo "the product decides the user's closes of $second:"
"$ctl" decide-close "$second" on
# The page's title is the window's: one of its own tells the two apart.
"$ctl" eval "$second" "document.title = 'Second panel'" >/dev/null
wait_for 20 bash -c "xwininfo -name 'Second panel' >/dev/null 2>&1" ||
  { echo "the second window did not take its page's title"; exit 1; }
# The user clicks its close button.
"$(dirname "$0")/x11-close-window.py" "Second panel"
wait_for 20 grep -q "\"$second\" setCommand command=\"close-requested 1\"" \
  "$work/events.txt" || { echo "no close request seen"; exit 1; }
echo "  the user asked to close it (close-requested 1); the product keeps it open"
"$ctl" keep-open "$second" 1
echo "  windows still open: $("$ctl" list | tr '\n' ' ')"
"$ctl" close "$second"
echo "closed $second; windows now: $("$ctl" list | tr '\n' ' ')"
kill "$watch_pid" 2>/dev/null || true
wait "$watch_pid" 2>/dev/null || true
echo "events the watcher saw:"
sed 's/^/  /' "$work/events.txt"
echo

echo "sending SIGTERM to process group $group"
kill -TERM -- "-$group"
exit_code=0
wait "$host_pid" || exit_code=$?
host_pid=
echo "TARVEXWindow exited with code $exit_code"

echo
echo "--- log ($ORV_DIAGNOSTIC_DEST): time, channel, severity, text"
cat "$ORV_DIAGNOSTIC_DEST"
echo "---"
if [ -e "$endpoint" ]; then
  echo "endpoint still published: $endpoint"
  exit 1
fi
echo "endpoint released: $endpoint is gone"
if wait_for 10 bash -c "! pgrep -g $group >/dev/null"; then
  echo "no process of group $group is left (web helper and WebKit ended)"
else
  echo "processes of group $group are still running:"; pgrep -a -g "$group"
  exit 1
fi
[ "$exit_code" -eq 0 ]
