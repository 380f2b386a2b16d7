#!/usr/bin/env bash
# Checks the Debian package without installing it: its control fields and its files; unpacked
# into a scratch root, its quenlar-info loads the bundles beside it (VST3 and LV2) and its
# quenlar-render renders a voice recording through each, the two renders alike to the bit;
# lintian reports nothing. Argument: the .deb.
set -euo pipefail
deb=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
passes=0
failures=0
check() { # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
    passes=$((passes + 1))
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
field() { dpkg-deb -f "$deb" "$1"; }

echo "== control fields"
dpkg-deb -f "$deb" Package Version Architecture Section Priority Maintainer Depends Homepage
check "package quenlar 1.3.5 for amd64" test "$(field Package) $(field Version) $(field Architecture)" = "quenlar 1.3.5 amd64"
check "file named quenlar_1.3.5_amd64.deb" test "$(basename "$deb")" = "quenlar_1.3.5_amd64.deb"
check "section sound" test "$(field Section)" = sound
# dpkg-shlibdeps found the libraries the binaries link: the C and C++ runtimes, FLAC, FreeType.
for library in libc6 libstdc++6 libflac12 libfreetype6; do
  check "depends on $library" grep -q "\b$library\b" <<<"$(field Depends)"
done

echo "== files"
listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for path in /usr/lib/vst3/Quenlar.vst3/Contents/x86_64-linux/Quenlar.so /usr/lib/lv2/Quenlar.lv2/manifest.ttl \
  /usr/lib/lv2/Quenlar.lv2/dsp.ttl /usr/lib/lv2/Quenlar.lv2/ui.ttl /usr/bin/quenlar-render /usr/bin/quenlar-info \
  /usr/share/man/man1/quenlar-render.1.gz /usr/share/man/man1/quenlar-info.1.gz /usr/share/doc/quenlar/copyright; do
  check "holds $path" grep -qx "$path" <<<"$listing"
done
check "nothing outside /usr" test -z "$(grep -v '^/usr' <<<"$listing" | grep -v '^/$' || true)"
check "manual page of quenlar-render made from its --help" \
  sh -c "dpkg-deb --fsys-tarfile '$deb' | tar -xO ./usr/share/man/man1/quenlar-render.1.gz | gunzip | grep -q 'threshold.fR DB'"

echo "== unpacked into $root"
dpkg-deb -x "$deb" "$root"
# A home of its own: bundles the user installed must not stand in for the package's.
export HOME="$root/home"
mkdir -p "$HOME"
for format in vst3 lv2; do
  info=$("$root/usr/bin/quenlar-info" --format "$format")
  echo "$info" | sed -n '/^Name/p;/^Format/p;/^File/p;/^After/p'
  check "quenlar-info loads the $format plug-in as Quenlar" grep -q '^Name: *Quenlar$' <<<"$info"
  check "quenlar-info reports 24 samples of latency at 48 kHz ($format)" grep -q 'latency 24 samples' <<<"$info"
done
check "the VST3 loaded is the package's" grep -q "^File: *$root/usr/lib/vst3/Quenlar.vst3" \
  <<<"$("$root/usr/bin/quenlar-info")"

voice=/usr/share/sounds/alsa/Front_Center.wav
for format in vst3 lv2; do
  check "quenlar-render renders a voice through the $format plug-in" \
    "$root/usr/bin/quenlar-render" --format "$format" --no-progress -t -18 -a 50 -b float -o "$root/voice.$format.wav" "$voice"
done
check "the two renders are the same to the bit" cmp "$root/voice.vst3.wav" "$root/voice.lv2.wav"

echo "== lintian"
lintian_output=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
echo "${lintian_output:-(nothing)}"
check "lintian reports no error" test -z "$(grep '^E:' <<<"$lintian_output" || true)"

echo "$passes passed, $failures failed"
exit $((failures == 0 ? 0 : 1))
