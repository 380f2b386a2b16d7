#!/usr/bin/env bash
# The main job, from nothing: installs what is missing, builds Quenlar, installs the VST3 bundle
# (into ~/.vst3, or into QUENLAR_VST3_DIR) and shows what a host sees of the installed plug-in.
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
