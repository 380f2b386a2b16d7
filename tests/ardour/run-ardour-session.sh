#!/usr/bin/env bash
# Plays a vocal through Quenlar in a real host, Ardour 7 (Debian's ardour package) run
# headless by ardour7-lua, and checks what comes out against quenlar-render's output for
# the same input and settings. Guards against a mono track with strict I/O, what Ardour
# makes of a new mono track, giving digital silence; a mono track without strict I/O and a
# stereo track are rendered beside it.
#
#   tests/ardour/run-ardour-session.sh QUENLAR_VST3_BUNDLE OUT_DIR
#
# Environment: QUENLAR_RENDER (default build/release/tools/render/quenlar-render),
# QUENLAR_ARDOUR_INPUT (default the alsa-utils voice sample, any WAV sox reads).
# OUT_DIR keeps the input, the reference, Ardour's renders and logs, and the last session.
# Exit status: 0 every track matches; 1 a track is silent or differs; 2 Ardour could not
# render in 3 attempts, or something is missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
renderer=${QUENLAR_RENDER:-$here/../../build/release/tools/render/quenlar-render}
input=${QUENLAR_ARDOUR_INPUT:-/usr/share/sounds/alsa/Front_Center.wav}
scanner=/usr/lib/ardour7/ardour-vst3-scanner
settings=(Threshold=-18 Gain=-1.5 Air=50)
render_settings=(--threshold -18 --gain -1.5 --air 50)

fail() {
  echo "run-ardour-session: $*" >&2
  exit 2
}
[[ $# -eq 2 ]] || fail "usage: $0 QUENLAR_VST3_BUNDLE OUT_DIR"
bundle=$(realpath "$1")
[[ -f $bundle/Contents/x86_64-linux/Quenlar.so ]] || fail "$bundle is not a Quenlar.vst3 bundle"
if ! command -v ardour7-lua >/dev/null || [[ ! -x $scanner ]]; then
  fail "Ardour 7 is missing (apt-get install ardour)"
fi
command -v sox >/dev/null || fail "sox is missing (apt-get install sox)"
[[ -x $renderer ]] || fail "no quenlar-render at $renderer (build it, or set QUENLAR_RENDER)"
[[ -f $input ]] || fail "no input $input"
mkdir -p "$2"
out=$(realpath "$2")
SECONDS=0

# Ardour only ever sees this throw-away home: its preferences, plug-in cache and scan log
# start empty, and nothing of the user's own setup is read or changed.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME/ardour7/export"
cp -R "$bundle" "$HOME/.vst3/Quenlar.vst3"
# The preset exports through Ardour's own "BWAV 32float Export" format: float samples, no dither,
# no normalising.
cp "$here"/export/quenlar-float.preset "$XDG_CONFIG_HOME/ardour7/export/"
# Headless, Ardour only reads its VST3 cache (the GUI's scan is what fills it); its own
# scanner fills it here. It keys the cache by the module's absolute path and drops it
# unless it is newer than the module, in whole seconds: a copy made in the same second
# as the scan would not count.
find "$HOME/.vst3" -exec touch -d '1 minute ago' {} +
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q "$HOME/.vst3/Quenlar.vst3" >"$out/vst3-scan.log" 2>&1 ||
  fail "Ardour's VST3 scanner could not load the bundle, see $out/vst3-scan.log"

# Silence around the voice: a quarter second before it, and half a second after for the
# compressor's release and the lookahead to play out.
sox "$input" -c 1 -r 48000 -e floating-point -b 32 "$out/input-mono.wav" pad 0.25 0.5
sox "$out/input-mono.wav" "$out/input-stereo.wav" remix 1 1
frames=$(soxi -s "$out/input-mono.wav")
# the same block size as Ardour's engine below
"$renderer" --bundle "$bundle" "${render_settings[@]}" --bits float --block 1024 \
  --output "$out/reference.wav" "$out/input-mono.wav" >"$out/reference.log"

# Headless Ardour 7.3 now and then crashes or writes nothing; a crash after the renders
# are complete (renders.txt written) is harmless, anything else is tried again.
for attempt in 1 2 3; do
  rm -rf "$out/ardour" "$out/session"
  mkdir -p "$out/ardour"
  log=$out/ardour-$attempt.log
  status=0
  timeout 300 ardour7-lua "$here/mono-track-session.lua" "$out/session" "$out/input-mono.wav" \
    "$out/input-stereo.wav" "$frames" "$out/ardour" "${settings[@]}" >"$log" 2>&1 || status=$?
  grep '^\[session\]' "$log" || true
  if [[ ! -f $out/ardour/renders.txt ]]; then
    echo "attempt $attempt: Ardour stopped (exit $status) before its renders were complete; last lines of $log:"
    grep -v '^\[session\]' "$log" | tail -n 5
    continue
  fi
  if ((status != 0)); then
    echo "attempt $attempt: Ardour exited with $status after its renders were complete; they count"
  fi
  verdict=0
  python3 "$here/compare.py" "$out/ardour" "$out/input-mono.wav" "$out/reference.wav" | tee "$out/compare.txt" ||
    verdict=${PIPESTATUS[0]}
  echo "one Ardour session and comparison took ${SECONDS} s in all"
  case $verdict in
    0) echo "PASS: Quenlar in Ardour matches quenlar-render on every track"; exit 0 ;;
    1) echo "FAIL: Quenlar in Ardour is silent or differs from quenlar-render (see above)"; exit 1 ;;
    *) echo "attempt $attempt: the render cannot be trusted, trying again" ;;
  esac
done
fail "Ardour gave no trustworthy render in 3 attempts; logs in $out"
