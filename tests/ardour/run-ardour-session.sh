#!/usr/bin/env bash
# Plays a vocal through Quenlar in a real host, Ardour 7 (Debian's ardour package) run
# headless by ardour7-lua, and checks what comes out against quenlar-render's output for
# the same input and settings through the same plug-in format. Every bundle given is hosted
# in the one session, each on tracks of its own. Guards against a mono track with strict I/O,
# what Ardour makes of a new mono track, giving digital silence; a mono track without strict
# I/O and a stereo track are rendered beside it.
#
#   tests/ardour/run-ardour-session.sh [--record] BUNDLE... OUT_DIR
#   tests/ardour/run-ardour-session.sh --verdict FORMAT OUT_DIR
#
# A BUNDLE is Quenlar.vst3 or Quenlar.lv2, told apart by the suffix. Ardour finds the VST3
# through its own scan of a private ~/.vst3, the LV2 through LV2_PATH naming a private folder,
# so that nothing installed on the machine stands in for them.
# Environment: QUENLAR_RENDER (default build/release/tools/render/quenlar-render),
# QUENLAR_ARDOUR_INPUT (default the alsa-utils voice sample, any WAV sox reads).
# OUT_DIR keeps the input, the references, Ardour's renders and logs, the comparisons
# (compare-FORMAT.txt) and the last session.
# Exit status: 0 every track matches; 1 a track is silent or differs; 2 Ardour could not
# render in 3 attempts, or something is missing. With --record the verdict of each format is
# kept in OUT_DIR instead, and the status is 0 once there is one (so that the tests of the
# formats share one Ardour session); --verdict prints a format's comparison and exits with its
# recorded verdict.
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

if [[ ${1-} == --verdict ]]; then
  [[ $# -eq 3 ]] || fail "usage: $0 --verdict FORMAT OUT_DIR"
  verdict_file=$3/verdict-$2
  [[ -f $verdict_file ]] || fail "no verdict for $2 in $3: the session did not run or gave no trustworthy render"
  cat "$3/compare-$2.txt"
  exit "$(cat "$verdict_file")"
fi

record=false
if [[ ${1-} == --record ]]; then
  record=true
  shift
fi
[[ $# -ge 2 ]] || fail "usage: $0 [--record] BUNDLE... OUT_DIR"
formats=()
declare -A bundles plugin_ids
for arg in "${@:1:$#-1}"; do
  bundle=$(realpath "$arg")
  case $bundle in
    *.vst3)
      [[ -f $bundle/Contents/x86_64-linux/Quenlar.so ]] || fail "$bundle is not a Quenlar.vst3 bundle"
      format=vst3 plugin_id=Quenlar ;;
    *.lv2)
      [[ -f $bundle/manifest.ttl ]] || fail "$bundle is not an LV2 bundle"
      format=lv2 plugin_id=$(sed -n 's/^<\([^>]*\)>$/\1/p' "$bundle/manifest.ttl" | head -n 1)
      [[ -n $plugin_id ]] || fail "$bundle declares no plug-in" ;;
    *) fail "$arg is neither a .vst3 nor an .lv2 bundle" ;;
  esac
  [[ -z ${bundles[$format]-} ]] || fail "two $format bundles given"
  formats+=("$format")
  bundles[$format]=$bundle
  plugin_ids[$format]=$format:$plugin_id
done
out_arg=${!#}
if ! command -v ardour7-lua >/dev/null || [[ ! -x $scanner ]]; then
  fail "Ardour 7 is missing (apt-get install ardour)"
fi
command -v sox >/dev/null || fail "sox is missing (apt-get install sox)"
[[ -x $renderer ]] || fail "no quenlar-render at $renderer (build it, or set QUENLAR_RENDER)"
[[ -f $input ]] || fail "no input $input"
mkdir -p "$out_arg"
out=$(realpath "$out_arg")
rm -f "$out"/verdict-* "$out"/compare-*.txt
SECONDS=0

# Ardour only ever sees this throw-away home: its preferences, plug-in cache and scan log
# start empty, and nothing of the user's own setup is read or changed.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME/ardour7/export" "$work/lv2"
# The preset exports through Ardour's own "BWAV 32float Export" format: float samples, no dither,
# no normalising.
cp "$here"/export/quenlar-float.preset "$XDG_CONFIG_HOME/ardour7/export/"
# LV2 hosts read every bundle on their search path and keep the first plug-in of each URI:
# LV2_PATH names only the private copy, so that an installed Quenlar.lv2 is not what plays.
export LV2_PATH=$work/lv2
if [[ -n ${bundles[lv2]-} ]]; then
  cp -R "${bundles[lv2]}" "$LV2_PATH/Quenlar.lv2"
fi
if [[ -n ${bundles[vst3]-} ]]; then
  cp -R "${bundles[vst3]}" "$HOME/.vst3/Quenlar.vst3"
  # Headless, Ardour only reads its VST3 cache (the GUI's scan is what fills it); its own
  # scanner fills it here. It keys the cache by the module's absolute path and drops it
  # unless it is newer than the module, in whole seconds: a copy made in the same second
  # as the scan would not count.
  find "$HOME/.vst3" -exec touch -d '1 minute ago' {} +
  LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q "$HOME/.vst3/Quenlar.vst3" >"$out/vst3-scan.log" 2>&1 ||
    fail "Ardour's VST3 scanner could not load the bundle, see $out/vst3-scan.log"
fi

# Silence around the voice: a quarter second before it, and half a second after for the
# compressor's release and the lookahead to play out.
sox "$input" -c 1 -r 48000 -e floating-point -b 32 "$out/input-mono.wav" pad 0.25 0.5
sox "$out/input-mono.wav" "$out/input-stereo.wav" remix 1 1
frames=$(soxi -s "$out/input-mono.wav")
# Each format rendered through its own bundle, with the same block size as Ardour's engine below
for format in "${formats[@]}"; do
  "$renderer" --format "$format" --bundle "${bundles[$format]}" "${render_settings[@]}" --bits float --block 1024 \
    --output "$out/reference-$format.wav" "$out/input-mono.wav" >"$out/reference-$format.log"
done

# Headless Ardour 7.3 now and then crashes or writes nothing; a crash after the renders
# are complete (renders.txt written) is harmless, anything else is tried again.
for attempt in 1 2 3; do
  rm -rf "$out/ardour" "$out/session"
  mkdir -p "$out/ardour"
  log=$out/ardour-$attempt.log
  status=0
  timeout 300 ardour7-lua "$here/mono-track-session.lua" "$out/session" "$out/input-mono.wav" \
    "$out/input-stereo.wav" "$frames" "$out/ardour" "${plugin_ids[@]}" "${settings[@]}" >"$log" 2>&1 || status=$?
  grep '^\[session\]' "$log" || true
  if [[ ! -f $out/ardour/renders.txt ]]; then
    echo "attempt $attempt: Ardour stopped (exit $status) before its renders were complete; last lines of $log:"
    grep -v '^\[session\]' "$log" | tail -n 5
    continue
  fi
  if ((status != 0)); then
    echo "attempt $attempt: Ardour exited with $status after its renders were complete; they count"
  fi
  declare -A verdicts=()
  trusted=true
  for format in "${formats[@]}"; do
    verdict=0
    python3 "$here/compare.py" "$out/ardour" "$out/input-mono.wav" "$format" "$out/reference-$format.wav" |
      tee "$out/compare-$format.txt" || verdict=${PIPESTATUS[0]}
    verdicts[$format]=$verdict
    ((verdict == 0 || verdict == 1)) || trusted=false
  done
  echo "one Ardour session and comparison took ${SECONDS} s in all"
  if ! $trusted; then
    echo "attempt $attempt: the render cannot be trusted, trying again"
    continue
  fi
  overall=0
  for format in "${formats[@]}"; do
    name=${format^^}
    if ((verdicts[$format] == 0)); then
      echo "PASS: Quenlar ($name) in Ardour matches quenlar-render through the $name on every track"
    else
      echo "FAIL: Quenlar ($name) in Ardour is silent or differs from quenlar-render through the $name (see above)"
      overall=1
    fi
    if $record; then echo "${verdicts[$format]}" >"$out/verdict-$format"; fi
  done
  if $record; then exit 0; fi
  exit $overall
done
fail "Ardour gave no trustworthy render in 3 attempts; logs in $out"
