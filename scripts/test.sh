#!/usr/bin/env bash
# Every test, from nothing: installs what is missing, then
#   release  builds the plug-in with its tests, tools and benchmarks and runs every test, then
#            makes the Debian package (scripts/package.sh) and checks it
#            (tests/package/check-package.sh: contents, control fields, an unpacked copy at
#            work, lintian);
#   asan     the whole test suite again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   fuzz     the saved-state and audio-path fuzzers, each for a bounded time
#            (QUENLAR_FUZZ_SECONDS, default 60);
#   tsan     the concurrency and host-sequence tests under ThreadSanitizer;
#   juce8    every target built against JUCE 8.0.8 and the release tests run, when
#            QUENLAR_JUCE8_TARBALL names its source archive (skipped, and said so, when not).
# QUENLAR_TEST_STAGES picks stages (default: all five, in that order). Editor tests run on a
# private X server when there is no display.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

stages="${QUENLAR_TEST_STAGES:-release asan fuzz tsan juce8}"
fuzz_seconds="${QUENLAR_FUZZ_SECONDS:-60}"
want() { [[ " $stages " == *" $1 "* ]]; }

say "dependencies"
"$repo_root/scripts/install-deps.sh" --tests

ensure_display

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$repo_root/tests/sanitizers/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="suppressions=$repo_root/tests/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

if want release; then
  say "release: build with tests in $build_dir"
  configure_and_build "$build_dir" -DQUENLAR_BUILD_TESTS=ON -DQUENLAR_BUILD_BENCHMARKS=ON
  say "release: tests"
  ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 900
  say "release: the Debian package"
  package_dir=$(mktemp -d)
  # (Not `tee /dev/stderr`: where the output goes to a file, opening that again empties it.)
  QUENLAR_PACKAGE_DIR="$package_dir" "$repo_root/scripts/package.sh"
  debs=("$package_dir"/quenlar_*.deb)
  "$repo_root/tests/package/check-package.sh" "${debs[0]}"
  rm -rf "$package_dir"
fi

if want asan; then
  say "asan: build (clang 14, AddressSanitizer + UndefinedBehaviorSanitizer)"
  (cd "$repo_root" && cmake --preset asan >/dev/null && cmake --build --preset asan --parallel "$jobs")
fi

if want asan; then
  say "asan: tests"
  ctest --test-dir "$repo_root/build/asan" --output-on-failure --parallel "$jobs" --timeout 1800
fi

if want fuzz; then
  say "fuzz: build (clang 14, libFuzzer with AddressSanitizer)"
  (cd "$repo_root" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz --parallel "$jobs")
  say "fuzz: saved states for ${fuzz_seconds} s"
  corpus=$(mktemp -d)
  # Inputs up to 512 KiB, so that mutations can reach the nesting depths of a crafted project.
  "$repo_root/build/fuzz/tests/fuzz/quenlar_state_fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=1 \
    -max_len=524288 \
    -artifact_prefix="$corpus/" "$corpus" "$repo_root/tests/fuzz/corpus" 2>&1 | tail -n 15
  rm -rf "$corpus"
  say "fuzz: the audio path against its plain per-sample form for ${fuzz_seconds} s"
  corpus=$(mktemp -d)
  log=$(mktemp)
  # A mismatch is reported before the stack trace: show it, and the input that caused it.
  if ! "$repo_root/build/fuzz/tests/fuzz/quenlar_audio_fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 \
    -print_final_stats=1 -max_len=16384 \
    -artifact_prefix="$corpus/" "$corpus" "$repo_root/tests/fuzz/audio-corpus" >"$log" 2>&1; then
    grep -m 1 "audio fuzzer:" "$log" || true
    tail -n 25 "$log"
    exit 1
  fi
  tail -n 15 "$log"
  rm -rf "$corpus" "$log"
fi

if want tsan; then
  say "tsan: build (clang 14, ThreadSanitizer)"
  (cd "$repo_root" && cmake --preset tsan >/dev/null && cmake --build --preset tsan --parallel "$jobs")
  say "tsan: concurrency and host-sequence tests"
  ctest --test-dir "$repo_root/build/tsan" --output-on-failure --parallel "$jobs" --timeout 1800 \
    -R 'Concurrency|HostSequences'
fi

if want juce8; then
  tarball="${QUENLAR_JUCE8_TARBALL:-}"
  if [[ -z "$tarball" || ! -f "$tarball" ]]; then
    say "juce8: skipped, no JUCE 8.0.8 source archive given (QUENLAR_JUCE8_TARBALL=${tarball:-unset})"
  else
    juce8_build="$repo_root/build/juce8"
    juce8_source="$juce8_build/JUCE-8.0.8"
    if [[ -f "$tarball.sha256" ]]; then
      (cd "$(dirname "$tarball")" && sha256sum --quiet -c "$(basename "$tarball").sha256")
    fi
    if [[ ! -f "$juce8_source/CMakeLists.txt" ]]; then
      say "juce8: unpack $tarball into $juce8_build"
      mkdir -p "$juce8_build"
      tar -xzf "$tarball" -C "$juce8_build"
    fi
    say "juce8: build every target against JUCE 8.0.8 in $juce8_build"
    configure_and_build "$juce8_build" -DQUENLAR_JUCE_SOURCE_DIR="$juce8_source" \
      -DQUENLAR_BUILD_TESTS=ON -DQUENLAR_BUILD_BENCHMARKS=ON
    say "juce8: tests"
    ctest --test-dir "$juce8_build" --output-on-failure --parallel "$jobs" --timeout 900
  fi
fi
