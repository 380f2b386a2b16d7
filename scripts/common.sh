# Shared by the scripts: where things are, and how builds are configured and cached.
# shellcheck shell=bash

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir="${QUENLAR_BUILD_DIR:-$repo_root/build/release}"
jobs="${QUENLAR_JOBS:-$(nproc)}"

# ccache keys on paths relative to the checkout, so a fresh clone elsewhere reuses the cache.
export CCACHE_BASEDIR="$repo_root"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"

say() { printf '\n==> %s\n' "$*"; }

configure_and_build() {
  # Arguments: the build folder, then extra CMake settings. Builds everything in it, or only the
  # targets listed in QUENLAR_TARGETS.
  local dir=$1
  shift
  cmake -S "$repo_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  local targets=()
  if [[ -n "${QUENLAR_TARGETS:-}" ]]; then
    read -r -a targets <<<"$QUENLAR_TARGETS"
    targets=(--target "${targets[@]}")
  fi
  cmake --build "$dir" --parallel "$jobs" "${targets[@]}"
}

# Starts a private X server when there is no display, for the editor tests and screenshots.
ensure_display() {
  if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
    return
  fi
  local fd_file
  fd_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fd_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [[ -s "$fd_file" ]] && break
    sleep 0.1
  done
  export DISPLAY=":$(head -n1 "$fd_file")"
  rm -f "$fd_file"
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  say "started Xvfb on $DISPLAY"
}
