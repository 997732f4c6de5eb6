#!/usr/bin/env bash
# Times `dupsnoop SRC TGT` against jdupes, fdupes, rdfind, rmlint and duff on the corpora of
# bench/gen_corpus.cpp and prints one markdown table per profile. See bench/README.md.
#
#   bench/run.sh [--quick] [--runs N] [--profiles mixed,crowd,big,padded]
#                [--tools dupsnoop,jdupes,fdupes,rdfind,rmlint,duff,cat,true] [--timeout SECONDS]
#                [--seed N] [--out DIR] [--dupsnoop PATH] [--no-install] [--check] [--readme]
#
# Every tool runs on the same two directories, in its non-recursive mode, never deleting or
# linking anything; rdfind and rmlint write their result files into a scratch folder.
set -euo pipefail
export LC_ALL=C

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(dirname "$bench_dir")

scale=full
runs=""
profiles="mixed,crowd,big,padded"
tools="dupsnoop,jdupes,fdupes,rdfind,rmlint,duff,cat,true"
timeout_s=""
seed=1
out_dir="$bench_dir/out"
dupsnoop=""
install=1
update_readme=0
check=0

usage() { sed -n '2,10p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }

while [ $# -gt 0 ]; do
  case "$1" in
    --quick) scale=quick ;;
    --runs) runs=$2; shift ;;
    --profiles) profiles=$2; shift ;;
    --tools) tools=$2; shift ;;
    --timeout) timeout_s=$2; shift ;;
    --seed) seed=$2; shift ;;
    --out) out_dir=$2; shift ;;
    --dupsnoop) dupsnoop=$2; shift ;;
    --no-install) install=0 ;;
    --readme) update_readme=1 ;;
    --check) check=1 ;;
    -h|--help) usage 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; usage 2 ;;
  esac
  shift
done
if [ "$scale" = quick ]; then : "${runs:=3}" "${timeout_s:=120}"; else : "${runs:=5}" "${timeout_s:=300}"; fi
IFS=, read -r -a profile_list <<<"$profiles"
IFS=, read -r -a tool_list <<<"$tools"

log() { echo "[bench] $*" >&2; }
die() { echo "run.sh: $*" >&2; exit 1; }

# ------------------------------------------------------------------------------------------
# Packages, generator, program

install_missing() {
  local wanted=(jdupes fdupes rdfind rmlint duff time jq coreutils cmake ninja-build g++) missing=() p
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  log "installing: ${missing[*]}"
  $sudo apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

build_generator() {
  log "building the corpus generator"
  cmake -S "$bench_dir" -B "$out_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$out_dir/build" >&2
  generator="$out_dir/build/gen_corpus"
}

build_dupsnoop() {
  if [ -n "$dupsnoop" ]; then
    dupsnoop=$(cd "$(dirname "$dupsnoop")" && pwd)/$(basename "$dupsnoop")
  else
    log "building dupsnoop (release)"
    cmake -S "$repo_dir" -B "$repo_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$repo_dir/build" --target dupsnoop >&2
    dupsnoop="$repo_dir/build/dupsnoop"
  fi
  [ -x "$dupsnoop" ] || die "no dupsnoop binary at $dupsnoop"
}

# ------------------------------------------------------------------------------------------
# Tools

# Sets cmd to the command line of tool $1 on directories $2 and $3, scratch folder $4.
tool_command() {
  local tool=$1 src=$2 tgt=$3 work=$4
  case "$tool" in
    dupsnoop) cmd=("$dupsnoop" "$src" "$tgt") ;;
    jdupes) cmd=(jdupes -q "$src" "$tgt") ;;             # recurses only with -r
    fdupes) cmd=(fdupes -q "$src" "$tgt") ;;             # recurses only with -r
    rdfind) cmd=(rdfind -dryrun true -outputname "$work/results.txt" "$src" "$tgt") ;;  # flat dirs
    rmlint) cmd=(rmlint -T df -d 1 -o "json:$work/rmlint.json" "$src" "$tgt") ;;  # no script
    duff) cmd=(duff "$src"/* "$tgt"/*) ;;                # without -r it takes the files given
    cat) cmd=(cat -- "$src"/* "$tgt"/*) ;;               # reference: read every file once
    true) cmd=(true) ;;                                  # reference: what the harness costs
    *) die "unknown tool $tool" ;;
  esac
}

tool_version() {
  case "$1" in
    dupsnoop) git -C "$repo_dir" describe --always --dirty 2>/dev/null || echo "?" ;;
    jdupes) jdupes --version | head -1 | awk '{print $2}' ;;
    fdupes) fdupes --version | awk '{print $2}' ;;
    rdfind) rdfind --version | awk '{print $NF}' ;;
    rmlint) rmlint --version 2>&1 | head -1 | sed 's/\x1b\[[0-9;]*m//g' | awk '{print $2}' ;;
    duff) duff -v 2>&1 | head -1 | awk '{print $2}' ;;
    cat) cat --version | head -1 | awk '{print $NF}' ;;
    true) echo "(coreutils)" ;;
  esac
}

# Number of files the tool found to be a copy of an earlier one, from the output of one run.
count_duplicates() {
  local tool=$1 output=$2 work=$3
  case "$tool" in
    dupsnoop) grep -c '^ DUP  = ' "$output" || true ;;
    jdupes|fdupes)  # sets of names, one a line, sets separated by an empty line
      awk 'NF { n++; if (!inset) { sets++; inset = 1 } } !NF { inset = 0 }
           END { print n - sets }' "$output" ;;
    rdfind) awk '!/^#/ && NF && $1 != "DUPTYPE_FIRST_OCCURRENCE" { n++ } END { print n + 0 }' \
              "$work/results.txt" ;;
    rmlint) jq '[.[] | select(.type == "duplicate_file" and .is_original == false)] | length' \
              "$work/rmlint.json" ;;
    duff) awk '/ files in cluster / { n += $1 - 1 } END { print n + 0 }' "$output" ;;
    *) echo "" ;;
  esac
}

# One run of a tool: sets run_wall (seconds), run_rss (KiB), run_rc and run_dups.
run_once() {
  local tool=$1 src=$2 tgt=$3
  rm -f "$work"/*
  tool_command "$tool" "$src" "$tgt" "$work"
  local output="$work/stdout.txt"
  [ "$tool" = cat ] && output=/dev/null  # the bytes read are not written anywhere
  local start end
  run_rc=0
  start=$EPOCHREALTIME
  (cd "$work" && /usr/bin/time -f '%M' -o "$work/time.txt" \
     timeout -k 10 "$timeout_s" "${cmd[@]}" >"$output" 2>"$work/stderr.txt" </dev/null) || run_rc=$?
  end=$EPOCHREALTIME
  run_wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
  run_rss=$(tail -n 1 "$work/time.txt" 2>/dev/null || echo 0)
  run_dups=""
  if [ "$run_rc" -eq 0 ]; then run_dups=$(count_duplicates "$tool" "$output" "$work"); fi
}

median() { tr ' ' '\n' | { grep . || true; } | sort -g | awk '{ v[NR] = $1 } END {
  if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { tr ' ' '\n' | { grep . || true; } | sort -g | head -1; }
maximum() { tr ' ' '\n' | { grep . || true; } | sort -g | tail -1; }

# ------------------------------------------------------------------------------------------
# One profile

manifest_value() { sed -n "s/^$2=//p" "$1/MANIFEST"; }

bench_profile() {
  local profile=$1 root="$out_dir/corpus/$scale/$1"
  local src="$root/SRC" tgt="$root/TGT"
  local -A times=() rss=() dups=() status=()
  local tool round i n=${#tool_list[@]}

  log "$profile: warm-up"
  for tool in "${tool_list[@]}"; do
    run_once "$tool" "$src" "$tgt"
    dups[$tool]=$run_dups
    status[$tool]=ok
    if [ "$run_rc" -eq 124 ]; then status[$tool]="timed out after ${timeout_s} s"
    elif [ "$run_rc" -ne 0 ]; then status[$tool]="failed (exit $run_rc)"; fi
    [ "${status[$tool]}" = ok ] || log "$profile: $tool ${status[$tool]}: $(head -c 300 "$work/stderr.txt")"
  done

  # Alternate the tools, starting each round with the next one, so that no tool always
  # follows the same other tool.
  for ((round = 0; round < runs; round++)); do
    log "$profile: round $((round + 1)) of $runs"
    for ((i = 0; i < n; i++)); do
      tool=${tool_list[(round + i) % n]}
      [ "${status[$tool]}" = ok ] || continue
      run_once "$tool" "$src" "$tgt"
      if [ "$run_rc" -ne 0 ]; then
        status[$tool]="failed in a timed run (exit $run_rc)"
        [ "$run_rc" -eq 124 ] && status[$tool]="timed out after ${timeout_s} s in a timed run"
        continue
      fi
      times[$tool]+="$run_wall "
      rss[$tool]+="$run_rss "
      [ "$run_dups" = "${dups[$tool]}" ] || dups[$tool]="${dups[$tool]}/$run_dups"
    done
  done

  local exact dsnoop
  exact=$(manifest_value "$root" exact_dups)
  dsnoop=$(manifest_value "$root" dupsnoop_dups)
  echo
  echo "### $profile ($scale)"
  echo
  echo "$(manifest_value "$root" notes); $(manifest_value "$root" src_files) + $(manifest_value "$root" tgt_files) files," \
       "$(awk -v b="$(manifest_value "$root" total_bytes)" 'BEGIN { printf "%.0f", b / 1048576 }') MiB." \
       "Expected duplicates: $exact with equal bytes, $dsnoop for dupsnoop (which also takes a copy" \
       "followed by 1..127 00h bytes as a duplicate)."
  echo
  echo "| tool | median wall s | min–max s | ratio to dupsnoop | peak MiB | duplicates found |"
  echo "|---|---:|---:|---:|---:|---:|"

  local base_median="" fastest_other="" fastest_tool="" cat_median="" dupsnoop_rss="" dupsnoop_wrong=0
  [ "${status[dupsnoop]:-}" = ok ] && base_median=$(median <<<"${times[dupsnoop]}")
  for tool in "${tool_list[@]}"; do
    local label=$tool
    [ "$tool" = cat ] && label="cat (reads every file once)"
    [ "$tool" = true ] && label="true (the harness alone)"
    if [ "${status[$tool]}" != ok ]; then
      echo "| $label | ${status[$tool]} | | | | |"
      continue
    fi
    local med lo hi ratio peak found expected
    med=$(median <<<"${times[$tool]}")
    lo=$(minimum <<<"${times[$tool]}")
    hi=$(maximum <<<"${times[$tool]}")
    peak=$(maximum <<<"${rss[$tool]}")
    ratio="—"
    [ -n "$base_median" ] && ratio=$(awk -v t="$med" -v b="$base_median" 'BEGIN { printf "%.2f", t / b }')
    found=${dups[$tool]}
    case "$tool" in
      cat|true) found="—" ;;
      dupsnoop) expected=$dsnoop ;;
      *) expected=$exact ;;
    esac
    [ "$found" = "—" ] || [ "$found" = "$expected" ] || found="$found (expected $expected)"
    printf '| %s | %.3f | %.3f–%.3f | %s | %.1f | %s |\n' "$label" "$med" "$lo" "$hi" "$ratio" \
      "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$found"
    if [ "$tool" = dupsnoop ]; then
      dupsnoop_rss=$peak
      [ "${dups[$tool]}" = "$expected" ] || dupsnoop_wrong=1
    elif [ "$tool" = cat ]; then cat_median=$med
    elif [ "$tool" = true ]; then :
    elif [ -z "$fastest_other" ] || awk -v a="$med" -v b="$fastest_other" 'BEGIN { exit !(a < b) }'; then
      fastest_other=$med
      fastest_tool=$tool
    fi
  done
  echo
  if [ -n "$base_median" ]; then
    local judge=""  # a wrong answer is not judged against the goals
    [ "$dupsnoop_wrong" -eq 0 ] || judge="not judged, dupsnoop's count of duplicates is wrong"
    if [ -n "$fastest_other" ]; then
      awk -v d="$base_median" -v f="$fastest_other" -v t="$fastest_tool" -v j="$judge" 'BEGIN {
        r = d / f; printf "dupsnoop ÷ fastest other tool (%s): %.2f (goal ≤ 1.00: %s). ", t, r,
          j != "" ? j : r <= 1 ? "met" : "not met" }'
    fi
    awk -v k="$dupsnoop_rss" -v j="$judge" 'BEGIN { m = k / 1024
      printf "dupsnoop peak memory %.1f MiB (goal < 64: %s).", m, j != "" ? j : m < 64 ? "met" : "not met" }'
    if [ -n "$cat_median" ]; then
      awk -v d="$base_median" -v c="$cat_median" 'BEGIN { printf " dupsnoop ÷ reading every file once: %.1f.", d / c }'
    fi
    echo
  else
    echo "dupsnoop: ${status[dupsnoop]:-not run}."
  fi
}

# ------------------------------------------------------------------------------------------
# Main

case "$out_dir" in *" "*|*">"*) die "the output folder's path must hold no space and no '>' (dupsnoop's command line splits there)" ;; esac
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)

[ "$install" -eq 1 ] && install_missing
for tool in "${tool_list[@]}"; do
  [ "$tool" = dupsnoop ] || [ "$tool" = cat ] || [ "$tool" = true ] || command -v "$tool" >/dev/null || die "$tool is not installed"
done
command -v jq >/dev/null || die "jq is not installed"
[ -x /usr/bin/time ] || die "GNU time (/usr/bin/time) is not installed"
build_generator
build_dupsnoop
# The scratch folder of the runs: their working directory, output and result files.
work=$(mktemp -d "$out_dir/work.XXXXXX")
trap 'rm -rf "$work"' EXIT

log "free space where the corpus goes:"
df -h "$out_dir" >&2
for profile in "${profile_list[@]}"; do
  "$generator" --out "$out_dir/corpus" --profile "$profile" --scale "$scale" --seed "$seed" >&2
  [ "$check" -eq 0 ] || "$bench_dir/check_corpus.sh" "$out_dir/corpus/$scale/$profile" >&2 ||
    die "the corpus $profile does not hold what its MANIFEST says"
done

mkdir -p "$out_dir/results"
results="$out_dir/results/$(date -u +%Y%m%d-%H%M%S)-$scale.md"
{
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) CPUs" \
       "($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1))," \
       "$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) of memory," \
       "$(uname -sr), corpus on $(stat -f -c %T "$out_dir"); warm cache, median of $runs runs" \
       "(scale $scale, seed $seed)."
  echo
  printf 'Versions:'
  sep=" "
  for tool in "${tool_list[@]}"; do printf '%s%s %s' "$sep" "$tool" "$(tool_version "$tool")"; sep=", "; done
  echo "."
  for profile in "${profile_list[@]}"; do bench_profile "$profile"; done
} | tee "$results"
log "results written to ${results#"$repo_dir"/}"

if [ "$update_readme" -eq 1 ]; then
  readme="$bench_dir/README.md"
  awk -v results="$results" '
    /<!-- results:end -->/ { while ((getline line < results) > 0) print line; print ""; skipping = 0 }
    !skipping { print }
    /<!-- results:begin -->/ { skipping = 1; print "" }
  ' "$readme" >"$readme.tmp" && mv "$readme.tmp" "$readme"
  log "README table updated"
fi
