#!/usr/bin/env bash
# Installs what building, testing and running Quenlar needs on Debian 12.
# Idempotent: only packages that are missing are installed. Uses sudo when not root.
#
#   scripts/install-deps.sh            what building the plug-in, rendering through it and packaging
#                                      it (help2man, dpkg-dev, file for CPack) need
#   scripts/install-deps.sh --tests    also what the tests need (test libraries, clang, an X
#                                      server and input tools, sox, Ardour as a real host, lilv-utils
#                                      as a host that is not JUCE, lintian for the package)
#   scripts/install-deps.sh --peers    also the peer compressors for bench/compare
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  juce-modules-source
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
  libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev libxtst-dev
  libcurl4-gnutls-dev libgtk-3-dev libwebkit2gtk-4.0-dev
  alsa-utils
  help2man dpkg-dev file
)
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  xvfb xdotool x11-utils imagemagick sox
  fonts-inter fonts-dejavu-core
  ardour
  lilv-utils lintian
)
peer_packages=(x42-plugins calf-plugins lsp-plugins-lv2 zam-plugins lilv-utils lv2-dev)

for option in "$@"; do
  case "$option" in
    --tests) packages+=("${test_packages[@]}") ;;
    --peers) packages+=("${peer_packages[@]}" libbenchmark-dev) ;;
    *) echo "install-deps: unknown option $option" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: everything is installed"
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
