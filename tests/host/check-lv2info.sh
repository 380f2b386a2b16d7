#!/bin/sh
# What an LV2 host that is not JUCE reads of the built Quenlar.lv2: lilv's lv2info, from
# Debian's lilv-utils, given only the bundle's folder as its search path (and a home of its own,
# so that a Quenlar installed for the user does not stand in for it). Argument: the bundle.
set -eu
bundle=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
uri=$(sed -n 's/^<\([^>]*\)>$/\1/p' "$bundle/manifest.ttl" | head -n 1)
HOME=$scratch LV2_PATH=$(cd "$(dirname "$bundle")" && pwd) lv2info "$uri" >"$scratch/info.txt"
sed -n '/^\tName:/p;/Has latency/p;/Symbol:/p' "$scratch/info.txt"

status=0
expect() { # a pattern lv2info must print, and what it means
  if grep -q "$1" "$scratch/info.txt"; then echo "ok: $2"; else echo "FAILED: $2"; status=1; fi
}
expect '^	Name: *Quenlar$' "named Quenlar"
expect '^	Author: *Quenlar Audio$' "by the vendor"
expect '^	Has latency: *yes, reported by port 6$' "reports its latency on a port"
for symbol in audio_in_1 audio_in_2 audio_out_1 audio_out_2; do
  expect "Symbol: *$symbol\$" "audio port $symbol"
done
# The latency port is an integer output with the latency designation.
awk '/^\tPort 6:/,/^$/' "$scratch/info.txt" >"$scratch/latency.txt"
for line in 'lv2core#OutputPort' 'Symbol: *latency$' 'lv2core#reportsLatency' 'lv2core#integer'; do
  if grep -q "$line" "$scratch/latency.txt"; then echo "ok: latency port: $line"; else
    echo "FAILED: latency port: $line"
    status=1
  fi
done
exit $status
