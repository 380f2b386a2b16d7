#!/usr/bin/env bash
# Makes the Debian package quenlar_<version>_amd64.deb from the release build: the VST3 bundle
# in /usr/lib/vst3, the LV2 bundle in /usr/lib/lv2, quenlar-render and quenlar-info in /usr/bin
# with their manual pages, the copyright file; dependencies from dpkg-shlibdeps. Builds what it
# needs (in build/release, shared with the other scripts) and leaves the package in
# QUENLAR_PACKAGE_DIR (default: the repository's root). Install it with
#   sudo apt install ./quenlar_1.3.5_amd64.deb
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo_root/scripts/install-deps.sh"

say "build (release) in $build_dir"
QUENLAR_TARGETS="Quenlar_VST3 Quenlar_LV2 quenlar-info quenlar-render quenlar_man_pages quenlar_changelog" \
  configure_and_build "$build_dir"

package_dir="${QUENLAR_PACKAGE_DIR:-$repo_root}"
staging="$build_dir/package"
say "package into $package_dir"
rm -rf "$staging"
(cd "$build_dir" && cpack -G DEB -B "$staging" >/dev/null)
mkdir -p "$package_dir"
for deb in "$staging"/*.deb; do
  mv -f "$deb" "$package_dir/"
  echo "$package_dir/$(basename "$deb")"
done
