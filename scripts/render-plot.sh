#!/usr/bin/env bash
# Redraws the README's picture of a render, docs/render-plot.png: the voice recording that
# alsa-utils ships, through the built plug-in with the main job's settings. Builds what it needs.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo_root/scripts/install-deps.sh"
QUENLAR_TARGETS="Quenlar_VST3 quenlar-render" configure_and_build "$build_dir"

voice=/usr/share/sounds/alsa/Front_Center.wav
render_dir=$(mktemp -d)
trap 'rm -rf "$render_dir"' EXIT
"$build_dir/tools/render/quenlar-render" --threshold -18 --gain -1.5 --air 50 \
  --out-dir "$render_dir" --plot "$repo_root/docs/render-plot.png" "$voice"
