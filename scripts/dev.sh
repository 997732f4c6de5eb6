#!/usr/bin/env bash
# Developer entry point, from any folder.
#   scripts/dev.sh run [ARGS...]  install what is missing, build the program, run build/dupsnoop ARGS
#   scripts/dev.sh test           install what is missing, build, run every test
#                                 (release build, then AddressSanitizer + UBSan build, then the
#                                 tests of threads under ThreadSanitizer), and
#                                 end with a summary naming each test skipped and why
#   scripts/dev.sh build          build the release program and its manual page
#   scripts/dev.sh package        build the Debian package build/dupsnoop_VERSION_ARCH.deb
# CMAKE_BUILD_PARALLEL_LEVEL, when set, is also the number of tests run at once.
# DUPSNOOP_SKIP_FUZZ=1 leaves out the fuzz smoke of `test` (and clang, which only it needs).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# dpkg-dev and file: the package's dependencies (dpkg-shlibdeps, and CPack's look at what it
# packs); groff-base: the manual page's check; python3: the screenshot's renderer; clang,
# libclang-rt-14-dev: the fuzz targets (libFuzzer).
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libxxhash-dev tmux clang-format
  dpkg-dev file groff-base python3 clang libclang-rt-14-dev)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    [[ "${DUPSNOOP_SKIP_FUZZ:-0}" = 1 && ( $p = clang || $p = libclang-rt-* ) ]] && continue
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

configure() {  # dir, build type, extra flags
  local dir=$1 type=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
}

configure_build() {  # dir, build type, extra flags
  configure "$@"
  cmake --build "$1"
}

# configure_build with its output shown only when it fails.
build_quietly() {
  local out
  if ! out=$(configure_build "$@" 2>&1); then
    echo "$out"
    return 1
  fi
}

jobs() { echo "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"; }

# Runs the tests of a build folder. Prints what failed with its output and ctest's count, not a
# line for every test that passed; the whole log is left in DIR/ctest.log.
run_tests() {  # dir, then the environment of the run as NAME=value words
  local dir=$1 status=0
  shift
  local junit=$PWD/$dir/ctest-junit.xml
  (cd "$dir" && env "$@" ctest --output-on-failure -j "$(jobs)" --output-junit "$junit") \
    >"$dir/ctest.log" 2>&1 || status=$?
  awk '/^The following tests did not run:/ { skipping = 1; next }
       skipping && /^\t/ { next }
       { skipping = 0 }
       /^ +Start +[0-9]+: / { next }
       / Test +#[0-9]+: .*(   Passed|\*\*\*Skipped|\*\*\*Not Run \(Disabled\)) / { next }
       /^$/ { blank++; next }
       { if (blank && printed) print ""; blank = 0; printed = 1; print }' "$dir/ctest.log"
  return $status
}

# The tests of the junit files that did not run: each name with the reason its test gave (the
# text after a GoogleTest "Skipped" line, or a script's "skipped: ..." line) and the builds.
skipped_summary() {  # label=junit-file ...
  local pair
  for pair in "$@"; do
    local label=${pair%%=*} file=${pair#*=}
    [ -f "$file" ] || continue
    awk -v build="$label" '
      function unescape(s) {
        gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
        gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s); return s
      }
      /<testcase / {
        name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
        status = $0; sub(/.* status="/, "", status); sub(/".*/, "", status)
        reason = ""; after = 0; disabled = status == "disabled"
        notrun = status == "notrun" || disabled
        next
      }
      notrun && after && reason == "" && NF { reason = $0; after = 0 }
      notrun && /: Skipped$/ { after = 1 }
      notrun && /(^|>)skipped: / && reason == "" { reason = $0; sub(/^.*skipped: /, "", reason) }
      notrun && /<\/testcase>/ {
        if (disabled) reason = "disabled in its source"
        if (reason == "") reason = "no reason given"
        printf "%s\t%s\t%s\n", unescape(name), unescape(reason), build
        notrun = 0
      }' "$file"
  done | awk -F'\t' '
    { key = $1 "\t" $2
      if (key in builds) builds[key] = builds[key] ", " $3
      else { order[n++] = key; builds[key] = $3 } }
    END {
      if (n == 0) { print "No test was skipped."; exit }
      print "Skipped (" n "):"
      for (i = 0; i < n; i++) {
        split(order[i], part, "\t")
        printf "  %s: %s (%s)\n", part[1], part[2], builds[order[i]]
      }
    }'
}

case "${1:-}" in
  run)
    shift
    install_missing
    configure build Release >&2
    cmake --build build --target dupsnoop >&2
    exec build/dupsnoop "$@"
    ;;
  build)
    install_missing
    configure build Release
    cmake --build build --target dupsnoop dupsnoop_man
    ;;
  package)
    install_missing
    configure_build build Release
    (cd build && cpack -G DEB) | sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p'
    ;;
  test)
    install_missing
    check_format
    rm -f build/ctest-junit.xml build-sanitize/ctest-junit.xml build-tsan/ctest-junit.xml
    status=0
    echo "== Release build and tests"
    build_quietly build Release
    run_tests build || status=$?
    if [ $status -eq 0 ]; then
      echo "== AddressSanitizer + UBSan build and tests"
      build_quietly build-sanitize Debug -DDUPSNOOP_SANITIZE=ON
      run_tests build-sanitize ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 || status=$?
    fi
    fuzz_skipped=""
    if [ "${DUPSNOOP_SKIP_FUZZ:-0}" = 1 ]; then
      fuzz_skipped="The fuzz smoke was skipped: DUPSNOOP_SKIP_FUZZ=1."
    elif [ $status -eq 0 ]; then
      echo "== Fuzz smoke: each target of tests/fuzz a few seconds from its seeds"
      bash scripts/fuzz.sh smoke || status=$?
    fi
    if [ $status -eq 0 ]; then
      # The whole suite: the content engine and its readers, the renderer and the console's
      # watcher run beside the program's own thread.
      echo "== ThreadSanitizer build and tests"
      build_quietly build-tsan Debug -DDUPSNOOP_TSAN=ON
      run_tests build-tsan TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 || status=$?
    fi
    echo "== Summary"
    skipped_summary release=build/ctest-junit.xml sanitize=build-sanitize/ctest-junit.xml \
      tsan=build-tsan/ctest-junit.xml
    [ -z "$fuzz_skipped" ] || echo "$fuzz_skipped"
    [ $status -eq 0 ] && echo "All tests passed." || echo "Tests FAILED (logs: build*/ctest.log)."
    exit $status
    ;;
  *)
    echo "usage: scripts/dev.sh run [ARGS...] | test | build | package" >&2
    exit 2
    ;;
esac
