#!/usr/bin/env bash
# Builds the Debian packages (CPack) into build/package/debian-packages/:
# libvesk1, libvesk-dev, libactivitytrack1, libactivitytrack-dev,
# tarvex-diaglog, tarvex-window and cefclient-messages-dev, each stripped,
# with a -dbgsym package of its debug information. Installed with
#   sudo dpkg -i build/package/debian-packages/*.deb   (apt-get -f install
#   brings in what they depend on)
# they give /usr/bin/TARVEXWindow and the libraries under /usr/lib/<multiarch>.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset package >/dev/null
cmake --build --preset package
(cd build/package && cpack -G DEB)
ls -1 build/package/debian-packages/*.deb build/package/debian-packages/*.ddeb
