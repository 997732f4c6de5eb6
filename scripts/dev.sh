#!/usr/bin/env bash
# Developer entry point.
#   scripts/dev.sh run [ARGS...]  install what is missing, build, run build/dupsnoop ARGS
#   scripts/dev.sh test           install what is missing, build, run every test
#                                 (release build, then AddressSanitizer + UBSan build)
#   scripts/dev.sh build          build the release binary only
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libxxhash-dev tmux clang-format)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >&2
  fi
}

# The C++ sources as .clang-format lays them out; names the files that differ.
check_format() {
  local bad
  bad=$(git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep -o '^[^:]*:' | sort -u || true)
  if [ -n "$bad" ]; then
    echo "Not laid out as .clang-format says (run clang-format -i on them):" >&2
    echo "$bad" >&2
    return 1
  fi
}

configure_build() {  # dir, build type, extra flags
  local dir=$1 type=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$dir"
}

jobs() { nproc 2>/dev/null || echo 2; }

case "${1:-}" in
  run)
    shift
    install_missing
    configure_build build Release >&2
    exec build/dupsnoop "$@"
    ;;
  build)
    install_missing
    configure_build build Release
    ;;
  test)
    install_missing
    check_format
    configure_build build Release
    (cd build && ctest --output-on-failure -j "$(jobs)")
    configure_build build-sanitize Debug -DDUPSNOOP_SANITIZE=ON
    (cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j "$(jobs)")
    ;;
  *)
    echo "usage: scripts/dev.sh run [ARGS...] | test | build" >&2
    exit 2
    ;;
esac
