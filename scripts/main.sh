#!/usr/bin/env bash
# The main job, from nothing: installs what is missing, builds Quenlar and the two programs the
# job uses (quenlar-info, quenlar-render), installs the VST3 bundle (into ~/.vst3, or into
# QUENLAR_VST3_DIR), shows what a host sees of the installed plug-in and renders a real voice
# recording through it, with a picture of the render (into QUENLAR_RENDER_DIR, by default
# build/release/renders). scripts/render-plot.sh makes the README's picture the same way.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

say "dependencies"
"$repo_root/scripts/install-deps.sh"

say "build (release) in $build_dir"
QUENLAR_TARGETS="Quenlar_VST3 quenlar-info quenlar-render" configure_and_build "$build_dir"

install_dir="${QUENLAR_VST3_DIR:-$HOME/.vst3}"
say "install Quenlar.vst3 into $install_dir"
cmake --install "$build_dir" --prefix "$install_dir"

say "what a host sees of $install_dir/Quenlar.vst3"
"$build_dir/tools/quenlar-info" --bundle "$install_dir/Quenlar.vst3"

# The spoken "front centre" that alsa-utils ships: a real voice, 48 kHz mono 16-bit.
voice=/usr/share/sounds/alsa/Front_Center.wav
render_dir="${QUENLAR_RENDER_DIR:-$build_dir/renders}"
mkdir -p "$render_dir"
say "render $voice through the installed plug-in (Threshold -18 dB, Gain -1.5 dB, Air 50 %)"
"$build_dir/tools/render/quenlar-render" --bundle "$install_dir/Quenlar.vst3" \
  --threshold -18 --gain -1.5 --air 50 \
  --out-dir "$render_dir" --plot "$render_dir/render-plot.png" "$voice"
