#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the demo need.
# Safe to run again: packages already present are skipped, and the package
# index is refreshed at most once per run.
#   scripts/install-deps.sh           the build, the tests and the demo
#   scripts/install-deps.sh --bench   the same and the peers and tools that
#                                     only the benchmarks use (bench/,
#                                     scripts/bench.sh asks for them)
set -euo pipefail

bench=0
while [ $# -gt 0 ]; do
  case "$1" in
    --bench) bench=1 ;;
    *) echo "install-deps.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

packages=(
  build-essential cmake pkg-config git
  clang clang-format libclang-rt-14-dev
  libboost-dev libboost-log-dev libboost-thread-dev libboost-system-dev
  libboost-date-time-dev
  libprotobuf-dev protobuf-compiler
  libtbb-dev
  libgtk2.0-dev libx11-dev
  # The web helper only: GTK 3 and WebKitGTK never share the host's process.
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # WebKit's sandbox of the web processes (--enable-sandbox).
  bubblewrap xdg-dbus-proxy
  googletest libgtest-dev libgmock-dev
  xvfb xauth x11-utils imagemagick
  # Input tests: real keyboard and mouse (XTEST), under a window manager and
  # on a Wayland compositor's XWayland too.
  libxtst-dev openbox weston xwayland
  binutils procps
  # The certificate test serves its page over HTTPS with a throwaway key;
  # the page tests serve theirs with Python's HTTP server; the app scheme
  # tests run the host in a mount namespace of its own (unshare).
  openssl python3 util-linux
)
if [ "$bench" -eq 1 ]; then
  packages+=(
    # Google Benchmark, the peers measured beside our code (Qt 5,
    # libsigc++; Boost.Signals2 and oneTBB are above) and callgrind for the
    # instruction counts. The report scripts run on python3, above.
    libbenchmark-dev qtbase5-dev libsigc++-2.0-dev valgrind
  )
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q </dev/null
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
