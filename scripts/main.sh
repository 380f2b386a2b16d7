#!/usr/bin/env bash
# The main job, from nothing: installs what is missing, builds Quenlar (VST3 and LV2) and the two
# programs the job uses (quenlar-info, quenlar-render), installs the bundles for the user (into
# ~/.vst3 and ~/.lv2, or into QUENLAR_VST3_DIR and QUENLAR_LV2_DIR), shows what a host sees of
# each installed plug-in and renders a real voice recording through the VST3, with a picture of
# the render (into QUENLAR_RENDER_DIR, by default build/release/renders).
# scripts/render-plot.sh makes the README's picture the same way; scripts/package.sh makes the
# Debian package for a system-wide install.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

say "dependencies"
"$repo_root/scripts/install-deps.sh"

say "build (release) in $build_dir"
QUENLAR_TARGETS="Quenlar_VST3 Quenlar_LV2 quenlar-info quenlar-render" configure_and_build "$build_dir"

# The bundles as built, copied whole over any earlier copy.
install_bundle() { # the built bundle, the folder to install it into
  mkdir -p "$2"
  rm -rf "${2:?}/$(basename "$1")"
  cp -R "$1" "$2/"
}
vst3_dir="${QUENLAR_VST3_DIR:-$HOME/.vst3}"
lv2_dir="${QUENLAR_LV2_DIR:-$HOME/.lv2}"
artefacts="$build_dir/Quenlar_artefacts/Release"
say "install Quenlar.vst3 into $vst3_dir and Quenlar.lv2 into $lv2_dir"
install_bundle "$artefacts/VST3/Quenlar.vst3" "$vst3_dir"
install_bundle "$artefacts/LV2/Quenlar.lv2" "$lv2_dir"

say "what a VST3 host sees of $vst3_dir/Quenlar.vst3"
"$build_dir/tools/quenlar-info" --bundle "$vst3_dir/Quenlar.vst3"
say "what an LV2 host sees of $lv2_dir/Quenlar.lv2"
"$build_dir/tools/quenlar-info" --bundle "$lv2_dir/Quenlar.lv2"

# The spoken "front centre" that alsa-utils ships: a real voice, 48 kHz mono 16-bit.
voice=/usr/share/sounds/alsa/Front_Center.wav
render_dir="${QUENLAR_RENDER_DIR:-$build_dir/renders}"
mkdir -p "$render_dir"
say "render $voice through the installed plug-in (Threshold -18 dB, Gain -1.5 dB, Air 50 %)"
"$build_dir/tools/render/quenlar-render" --bundle "$vst3_dir/Quenlar.vst3" \
  --threshold -18 --gain -1.5 --air 50 \
  --out-dir "$render_dir" --plot "$render_dir/render-plot.png" "$voice"
