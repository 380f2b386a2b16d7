#!/usr/bin/env bash
# Every test, from nothing: installs what is missing, builds the plug-in with its test programs
# and runs them through CTest (editor tests on a private X server when there is no display).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

say "dependencies"
"$repo_root/scripts/install-deps.sh"

say "build (release, with tests) in $build_dir"
configure_and_build "$build_dir" -DQUENLAR_BUILD_TESTS=ON

ensure_display

say "tests"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 900
