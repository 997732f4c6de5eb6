#!/usr/bin/env bash
# The libFuzzer targets of tests/fuzz (one per *_fuzz.cpp), built with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/.
#
#   scripts/fuzz.sh smoke                 build, then run every target from its seed corpus for
#                                         FUZZ_SECONDS seconds each (default 10); fails when any
#                                         target finds something. The test command runs this.
#   scripts/fuzz.sh run TARGET [SECONDS] [LIBFUZZER OPTIONS...]
#                                         a longer run of one target (default 3600 s); what it
#                                         learns is kept in build-fuzz/corpus/TARGET and used
#                                         again by the next run. Example, an hour on 4 cores:
#                                         scripts/fuzz.sh run screen 3600 -jobs=4 -workers=4
#   scripts/fuzz.sh build                 build the targets only
#   scripts/fuzz.sh list                  the targets' names
#
# A finding is saved as build-fuzz/findings/TARGET-crash-... (or -leak-, -timeout-, -oom-);
# build-fuzz/fuzz/TARGET_fuzz FILE runs it again. Make it a test of the module it hit.
# Needs clang++ and libFuzzer (Debian: clang libclang-rt-14-dev).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-fuzz
seeds=tests/fuzz/corpus

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

targets() {
  local source
  for source in tests/fuzz/*_fuzz.cpp; do
    source=${source##*/}
    echo "${source%_fuzz.cpp}"
  done
}

check_compiler() {
  local probe
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    >"$probe/probe.cpp"
  if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
    >/dev/null 2>&1; then
    rm -rf "$probe"
    echo "fuzz.sh: clang++ with libFuzzer is needed (Debian: clang libclang-rt-14-dev)" >&2
    return 1
  fi
  rm -rf "$probe"
}

# The build's output is shown only when it fails.
build() {
  check_compiler
  local out
  # -O1 as libFuzzer's own advice has it: quick enough to fuzz, every check still in.
  if ! out=$(cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-O1 -DDUPSNOOP_SANITIZE=ON -DDUPSNOOP_FUZZ=ON \
    -DBUILD_TESTING=OFF 2>&1 && cmake --build "$build_dir" --target dupsnoop_fuzzers 2>&1); then
    echo "$out" >&2
    return 1
  fi
  mkdir -p "$build_dir/findings" "$build_dir/logs"
}

# One target for a bounded time: new inputs go to a scratch corpus, the seeds are only read.
smoke_one() {  # target, seconds
  local name=$1 seconds=$2 scratch status=0
  scratch=$(mktemp -d)
  "$build_dir/fuzz/${name}_fuzz" "$scratch" "$seeds/$name" -max_total_time="$seconds" \
    -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build_dir/findings/$name-" >"$build_dir/logs/$name.log" 2>&1 || status=$?
  rm -rf "$scratch"
  return $status
}

case "${1:-}" in
  smoke)
    build
    seconds=${FUZZ_SECONDS:-10}
    failed=()
    for name in $(targets); do
      if smoke_one "$name" "$seconds"; then
        runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$build_dir/logs/$name.log" |
          grep -o '[0-9]*$' || echo "?")
        echo "fuzz $name: no finding in ${seconds} s ($runs inputs)"
      else
        echo "fuzz $name: FINDING (log: $build_dir/logs/$name.log)" >&2
        tail -n 40 "$build_dir/logs/$name.log" >&2
        failed+=("$name")
      fi
    done
    if [ ${#failed[@]} -gt 0 ]; then
      echo "fuzz: findings in ${failed[*]}; inputs in $build_dir/findings/" >&2
      exit 1
    fi
    ;;
  run)
    name=${2:?usage: scripts/fuzz.sh run TARGET [SECONDS] [LIBFUZZER OPTIONS...]}
    seconds=${3:-3600}
    shift $(($# < 3 ? $# : 3))
    [ -f "tests/fuzz/${name}_fuzz.cpp" ] || {
      echo "fuzz.sh: no target $name (scripts/fuzz.sh list)" >&2
      exit 2
    }
    build
    mkdir -p "$build_dir/corpus/$name"
    exec "$build_dir/fuzz/${name}_fuzz" "$build_dir/corpus/$name" "$seeds/$name" \
      -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$build_dir/findings/$name-" "$@"
    ;;
  build) build ;;
  list) targets ;;
  *)
    echo "usage: scripts/fuzz.sh smoke | run TARGET [SECONDS] [OPTIONS...] | build | list" >&2
    exit 2
    ;;
esac
