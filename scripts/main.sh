#!/usr/bin/env bash
# The main job, from nothing: installs what is missing, builds Quenlar, installs the VST3 bundle
# (into ~/.vst3, or into QUENLAR_VST3_DIR), shows what a host sees of the installed plug-in and
# renders a real voice recording through it (into QUENLAR_RENDER_DIR, by default build/renders),
# drawing the picture of that render into docs/render-plot.png.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

say "dependencies"
"$repo_root/scripts/install-deps.sh"

say "build (release) in $build_dir"
configure_and_build "$build_dir"

install_dir="${QUENLAR_VST3_DIR:-$HOME/.vst3}"
say "install Quenlar.vst3 into $install_dir"
cmake --install "$build_dir" --prefix "$install_dir"

say "what a host sees of $install_dir/Quenlar.vst3"
"$build_dir/tools/quenlar-info" --bundle "$install_dir/Quenlar.vst3"

# The spoken "front centre" that alsa-utils ships: a real voice, 48 kHz mono 16-bit.
voice=/usr/share/sounds/alsa/Front_Center.wav
render_dir="${QUENLAR_RENDER_DIR:-$build_dir/renders}"
mkdir -p "$repo_root/docs"
say "render $voice through the installed plug-in (Threshold -18 dB, Gain -1.5 dB, Air 50 %)"
"$build_dir/tools/render/quenlar-render" --bundle "$install_dir/Quenlar.vst3" \
  --threshold -18 --gain -1.5 --air 50 \
  --out-dir "$render_dir" --plot "$repo_root/docs/render-plot.png" "$voice"
