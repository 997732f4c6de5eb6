#!/usr/bin/env bash
# Times `dupsnoop SRC TGT` against jdupes, fdupes, rdfind, rmlint and duff on the corpora of
# bench/gen_corpus.cpp, with a warm and a cold page cache, on all processors and on two, and
# prints one markdown table per profile and mode. See bench/README.md.
#
#   bench/run.sh [--quick] [--runs N] [--profiles mixed,crowd,crowd64,big,ends,samedir,padded,alike]
#                [--tools dupsnoop,jdupes,fdupes,rdfind,rmlint,duff,cat,true] [--caches warm,cold]
#                [--cpus all,2] [--timeout SECONDS] [--seed N] [--out DIR] [--dupsnoop PATH]
#                [--no-install] [--check] [--readme]
#
# Every tool runs on the same two directories, in its non-recursive mode, never deleting or
# linking anything; rdfind and rmlint write their result files into a scratch folder.
set -euo pipefail
export LC_ALL=C

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(dirname "$bench_dir")

scale=full
runs=""
profiles="mixed,crowd,crowd64,big,ends,samedir,padded,alike"
tools="dupsnoop,jdupes,fdupes,rdfind,rmlint,duff,cat,true"
caches="warm,cold"
cpus="all,2"
timeout_s=""
seed=1
out_dir="$bench_dir/out"
dupsnoop=""
dupsnoop_given=0
install=1
update_readme=0
check=0

usage() { sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }

while [ $# -gt 0 ]; do
  case "$1" in
    --quick) scale=quick ;;
    --runs) runs=$2; shift ;;
    --profiles) profiles=$2; shift ;;
    --tools) tools=$2; shift ;;
    --caches) caches=$2; shift ;;
    --cpus) cpus=$2; shift ;;
    --timeout) timeout_s=$2; shift ;;
    --seed) seed=$2; shift ;;
    --out) out_dir=$2; shift ;;
    --dupsnoop) dupsnoop=$2; dupsnoop_given=1; shift ;;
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
IFS=, read -r -a cache_list <<<"$caches"
IFS=, read -r -a cpu_list <<<"$cpus"

log() { echo "[bench] $*" >&2; }
die() { echo "run.sh: $*" >&2; exit 1; }

for c in "${cache_list[@]}"; do case "$c" in warm|cold) ;; *) die "unknown cache mode $c" ;; esac; done
for c in "${cpu_list[@]}"; do case "$c" in all|2) ;; *) die "unknown processor set $c (all or 2)" ;; esac; done
if [ "$(nproc --all)" -lt 2 ]; then
  log "one processor: the runs on two processors are left out"
  cpu_list=(all)
fi

# ------------------------------------------------------------------------------------------
# Packages, helpers, program

install_missing() {
  local wanted=(jdupes fdupes rdfind rmlint duff jq coreutils util-linux cmake ninja-build g++) missing=() p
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

build_helpers() {
  log "building the corpus generator and the measuring helper"
  cmake -S "$bench_dir" -B "$out_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$out_dir/build" >&2
  generator="$out_dir/build/gen_corpus"
  measure="$out_dir/build/measure"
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

# Sets cmd to the command line of tool $1 on directories $2 and $3, scratch folder $4. With
# $5 = 1 both name one directory, and cat reads its files once.
tool_command() {
  local tool=$1 src=$2 tgt=$3 work=$4 one_dir=$5
  case "$tool" in
    dupsnoop) cmd=("$dupsnoop" "$src" "$tgt" ">") ;;    # ">": batch mode, never asks
    jdupes) cmd=(jdupes -q "$src" "$tgt") ;;             # recurses only with -r
    fdupes) cmd=(fdupes -q "$src" "$tgt") ;;             # recurses only with -r
    rdfind) cmd=(rdfind -dryrun true -outputname "$work/results.txt" "$src" "$tgt") ;;  # flat dirs
    rmlint) cmd=(rmlint -T df -d 1 -o "json:$work/rmlint.json" "$src" "$tgt") ;;  # no script
    duff) cmd=(duff -p "$src"/* "$tgt"/*) ;;  # the files given (no -r); -p: one file, one entry
    cat) if [ "$one_dir" -eq 1 ]; then cmd=(cat -- "$src"/*)  # reference: read every file once
         else cmd=(cat -- "$src"/* "$tgt"/*); fi ;;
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

# One run of a tool in the current profile and mode: sets run_wall (s), run_rss (KiB),
# run_rchar and run_read (bytes), run_rc, run_dups (files found to be a copy of an earlier
# one) and run_groups_ok (1 when its groups are the expected ones).
run_once() {
  local tool=$1
  rm -f "$work"/*
  cd "$run_dir"  # the names of duff and cat are expanded where the tool runs
  tool_command "$tool" "$src" "$tgt" "$work" "$one_dir"
  cd "$bench_dir"
  local output="$work/stdout.txt"
  [ "$tool" = cat ] && output=/dev/null  # the bytes read are not written anywhere
  if [ "$cache" = cold ]; then
    if [ "$report_drop" -eq 1 ]; then
      log "$profile: after dropping the cache: $("$measure" drop --report "$root/SRC" "$root/TGT")"
      report_drop=0
    else
      "$measure" drop "$root/SRC" "$root/TGT"
    fi
  fi
  run_rc=0
  (cd "$run_dir" && "${pin[@]}" "$measure" run --out "$work/measure.txt" --timeout "$timeout_s" \
     -- "${cmd[@]}" >"$output" 2>"$work/stderr.txt" </dev/null) || run_rc=$?
  local line
  line=$(cat "$work/measure.txt" 2>/dev/null || true)
  field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$line"; }
  run_wall=$(field wall)
  run_rss=$(field maxrss_kib)
  run_rchar=$(field rchar)
  run_read=$(field read_bytes)
  run_dups="" run_groups_ok=1
  if [ "$run_rc" -eq 0 ] && [ "$tool" != cat ] && [ "$tool" != true ]; then
    "$bench_dir/groups.sh" "$tool" "$output" "$work" >"$work/groups.txt"
    run_dups=$(awk 'NF { n += NF - 1 } END { print n + 0 }' "$work/groups.txt")
    local expected="$root/GROUPS_EXACT"
    [ "$tool" = dupsnoop ] && expected="$root/GROUPS_DUPSNOOP"
    cmp -s "$work/groups.txt" "$expected" || run_groups_ok=0
  fi
}

median() { tr ' ' '\n' | { grep . || true; } | sort -g | awk -v OFMT=%.6f '{ v[NR] = $1 } END {
  if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { tr ' ' '\n' | { grep . || true; } | sort -g | head -1; }
maximum() { tr ' ' '\n' | { grep . || true; } | sort -g | tail -1; }
megabytes() { awk -v b="$1" 'BEGIN { printf b < 1e7 ? "%.2f" : "%.1f", b / 1e6 }'; }  # 10^6 bytes

# ------------------------------------------------------------------------------------------
# One profile

manifest_value() { sed -n "s/^$2=//p" "$1/MANIFEST"; }

# The warm-up of a profile: every tool runs once untimed (with all processors); one that
# fails or times out there is left out of the timed runs. Fills status.
warm_up() {
  local tool
  log "$profile: warm-up"
  cache=warm
  pin=()
  report_drop=0
  for tool in "${tool_list[@]}"; do
    run_once "$tool"
    status[$tool]=ok
    if [ "$run_rc" -eq 124 ]; then status[$tool]="timed out after ${timeout_s} s"
    elif [ "$run_rc" -ne 0 ]; then status[$tool]="failed (exit $run_rc)"; fi
    [ "${status[$tool]}" = ok ] || log "$profile: $tool ${status[$tool]}: $(head -c 300 "$work/stderr.txt")"
  done
}

# The timed rounds of one mode ($cache, $cpu_set) and its table.
bench_mode() {
  local -A times=() rss=() rchar=() readb=() dups=() bad_groups=() mode_status=()
  local tool round i n=${#tool_list[@]} cpu_label
  pin=()
  cpu_label="all $(nproc) processors"
  if [ "$cpu_set" = 2 ]; then pin=(taskset -c "0,1"); cpu_label="2 processors (taskset -c 0,1)"; fi
  report_drop=1
  for tool in "${tool_list[@]}"; do mode_status[$tool]=${status[$tool]}; bad_groups[$tool]=0; done

  # Alternate the tools, starting each round with the next one, so that no tool always
  # follows the same other tool.
  for ((round = 0; round < runs; round++)); do
    log "$profile: $cache cache, $cpu_label: round $((round + 1)) of $runs"
    for ((i = 0; i < n; i++)); do
      tool=${tool_list[(round + i) % n]}
      [ "${mode_status[$tool]}" = ok ] || continue
      run_once "$tool"
      if [ "$run_rc" -ne 0 ]; then
        mode_status[$tool]="failed in a timed run (exit $run_rc)"
        [ "$run_rc" -eq 124 ] && mode_status[$tool]="timed out after ${timeout_s} s in a timed run"
        log "$profile: $tool ${mode_status[$tool]}: $(head -c 300 "$work/stderr.txt")"
        continue
      fi
      times[$tool]+="$run_wall "
      rss[$tool]+="$run_rss "
      rchar[$tool]+="$run_rchar "
      readb[$tool]+="$run_read "
      [ "$run_groups_ok" -eq 1 ] || bad_groups[$tool]=$((bad_groups[$tool] + 1))
      case "/${dups[$tool]:-}/" in *"/$run_dups/"*) ;; *) dups[$tool]="${dups[$tool]:+${dups[$tool]}/}$run_dups" ;; esac
    done
  done

  echo
  echo "### $profile: $cache cache, $cpu_label"
  echo
  if [ "$cache" = cold ]; then
    echo "| tool | median wall s | min–max s | ratio to dupsnoop | MB asked (rchar) | MB from disk (read_bytes) | peak MiB | duplicates found |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  else
    echo "| tool | median wall s | min–max s | ratio to dupsnoop | MB asked (rchar) | peak MiB | duplicates found |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
  fi

  local base_median="" fastest_other="" fastest_tool="" cat_median="" dupsnoop_rss=""
  local dupsnoop_wrong=0 base_rchar="" least_rchar="" least_tool=""
  [ "${mode_status[dupsnoop]:-}" = ok ] && base_median=$(median <<<"${times[dupsnoop]}")
  for tool in "${tool_list[@]}"; do
    local label=$tool
    [ "$tool" = cat ] && label="cat (reads every file once)"
    [ "$tool" = true ] && label="true (the harness alone)"
    if [ "${mode_status[$tool]}" != ok ] || [ -z "${times[$tool]:-}" ]; then
      if [ "$cache" = cold ]; then echo "| $label | ${mode_status[$tool]} | | | | | | |"
      else echo "| $label | ${mode_status[$tool]} | | | | | |"; fi
      printf '%s\t%s\t%s\t%s\t\t\t\t\t%s\n' "$profile" "$cache" "$cpu_set" "$tool" "${mode_status[$tool]}" >>"$summary"
      [ "$tool" = dupsnoop ] && dupsnoop_wrong=1
      continue
    fi
    local med lo hi ratio peak found expected bytes_asked bytes_disk ok_groups
    med=$(median <<<"${times[$tool]}")
    lo=$(minimum <<<"${times[$tool]}")
    hi=$(maximum <<<"${times[$tool]}")
    peak=$(maximum <<<"${rss[$tool]}")
    bytes_asked=$(median <<<"${rchar[$tool]}")
    bytes_disk=$(median <<<"${readb[$tool]}")
    ratio="—"
    [ -n "$base_median" ] && ratio=$(awk -v t="$med" -v b="$base_median" 'BEGIN { printf "%.2f", t / b }')
    found=${dups[$tool]:-}
    ok_groups=1
    case "$tool" in
      cat|true) found="—" ;;
      dupsnoop) expected=$dsnoop ;;
      *) expected=$exact ;;
    esac
    if [ "$found" != "—" ]; then
      [ "$found" = "$expected" ] || found="$found (expected $expected)"
      if [ "${bad_groups[$tool]}" -gt 0 ]; then
        found="$found, other groups than expected in ${bad_groups[$tool]} runs"
        ok_groups=0
      else
        found="$found, the expected groups"
      fi
    fi
    if [ "$cache" = cold ]; then
      printf '| %s | %.3f | %.3f–%.3f | %s | %s | %s | %.1f | %s |\n' "$label" "$med" "$lo" "$hi" "$ratio" \
        "$(megabytes "$bytes_asked")" "$(megabytes "$bytes_disk")" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$found"
    else
      printf '| %s | %.3f | %.3f–%.3f | %s | %s | %.1f | %s |\n' "$label" "$med" "$lo" "$hi" "$ratio" \
        "$(megabytes "$bytes_asked")" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$found"
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$profile" "$cache" "$cpu_set" "$tool" "$med" \
      "$bytes_asked" "$bytes_disk" "$peak" "$([ "$ok_groups" -eq 1 ] && echo ok || echo wrong)" >>"$summary"
    if [ "$tool" = dupsnoop ]; then
      dupsnoop_rss=$peak
      base_rchar=$bytes_asked
      [ "${dups[$tool]}" = "$expected" ] && [ "$ok_groups" -eq 1 ] || dupsnoop_wrong=1
    elif [ "$tool" = cat ]; then cat_median=$med
    elif [ "$tool" = true ]; then :
    elif [ "$ok_groups" -eq 1 ] && [ "${dups[$tool]}" = "$expected" ]; then  # right answers only
      if [ -z "$fastest_other" ] || awk -v a="$med" -v b="$fastest_other" 'BEGIN { exit !(a < b) }'; then
        fastest_other=$med fastest_tool=$tool
      fi
      if [ -z "$least_rchar" ] || awk -v a="$bytes_asked" -v b="$least_rchar" 'BEGIN { exit !(a < b) }'; then
        least_rchar=$bytes_asked least_tool=$tool
      fi
    fi
  done
  echo
  if [ -n "$base_median" ]; then
    local judge=""  # a wrong answer is not judged against the goals
    [ "$dupsnoop_wrong" -eq 0 ] || judge="not judged, dupsnoop's groups are wrong"
    if [ -n "$fastest_other" ]; then
      awk -v d="$base_median" -v f="$fastest_other" -v t="$fastest_tool" -v j="$judge" 'BEGIN {
        r = d / f; printf "dupsnoop ÷ fastest other tool with the expected groups (%s): %.2f (goal ≤ 1.00: %s). ", t, r,
          j != "" ? j : r <= 1 ? "met" : "not met" }'
    fi
    if [ -n "$least_rchar" ]; then
      local crowd=0
      case "$profile" in crowd*) crowd=1 ;; esac
      awk -v d="$base_rchar" -v l="$least_rchar" -v t="$least_tool" -v c="$crowd" -v j="$judge" 'BEGIN {
        printf "dupsnoop asks for %.2f MB, the least of the others %.2f MB (%s)", d / 1e6, l / 1e6, t
        if (c) printf " (goal ≤: %s)", j != "" ? j : d <= l ? "met" : "not met"
        printf ". " }'
    fi
    awk -v k="$dupsnoop_rss" -v j="$judge" 'BEGIN { m = k / 1024
      printf "dupsnoop peak memory %.1f MiB (goal < 64: %s).", m, j != "" ? j : m < 64 ? "met" : "not met" }'
    if [ -n "$cat_median" ]; then
      awk -v d="$base_median" -v c="$cat_median" 'BEGIN { printf " dupsnoop ÷ reading every file once: %.1f.", d / c }'
    fi
    echo
  else
    echo "dupsnoop: ${mode_status[dupsnoop]:-not run}."
  fi
}

bench_profile() {
  profile=$1 root="$out_dir/corpus/$scale/$1"
  one_dir=$(manifest_value "$root" one_dir)
  if [ "$one_dir" = 1 ]; then  # one directory under two spellings, from the corpus folder
    src=./SRC tgt=SRC run_dir=$root
  else
    one_dir=0 src="$root/SRC" tgt="$root/TGT" run_dir=$work
  fi
  exact=$(manifest_value "$root" exact_dups)
  dsnoop=$(manifest_value "$root" dupsnoop_dups)
  local -A status=()

  echo
  echo "## $profile ($scale)"
  echo
  echo "$(manifest_value "$root" notes); $(manifest_value "$root" src_files) + $(manifest_value "$root" tgt_files) files," \
       "$(awk -v b="$(manifest_value "$root" total_bytes)" 'BEGIN { printf "%.0f", b / 1048576 }') MiB" \
       "($(megabytes "$(manifest_value "$root" total_bytes)") MB)." \
       "Expected duplicates: $exact with equal bytes, $dsnoop for dupsnoop (which also takes a copy" \
       "followed by 1..127 00h bytes as a duplicate)."
  [ "$one_dir" -eq 0 ] || echo "The tools are given \`./SRC SRC\`, run from the corpus folder."

  sync -f "$root/SRC"  # the corpus on the disk, so that dropping its pages leaves none behind
  warm_up
  for cache in "${cache_list[@]}"; do
    for cpu_set in "${cpu_list[@]}"; do bench_mode; done
  done
}

# The README tables: one per cache mode, a row per profile and processor set.
readme_tables() {
  local summary=$1 c label
  for c in "${cache_list[@]}"; do
    label="Warm cache"
    [ "$c" = cold ] && label="Cold cache (the corpus's pages dropped before every run)"
    echo "$label, times in seconds:"
    echo
    awk -F'\t' -v cache="$c" -v tools="$tools" -v all="all ($(nproc))" '
      function mb(b) { return sprintf(b < 1e7 ? "%.2f" : "%.1f", b / 1e6) }
      BEGIN { n = split(tools, given, ","); nt = 0
        for (i = 1; i <= n; i++) if (given[i] != "true") tool[++nt] = given[i]
        printf "| profile | CPUs |"
        for (i = 1; i <= nt; i++) printf " %s |", tool[i] == "cat" ? "cat (reads every file once)" : tool[i]
        printf " dupsnoop ÷ fastest other | MB asked: dupsnoop / least other | dupsnoop peak MiB |\n|---|---|"
        for (i = 1; i <= nt + 3; i++) printf "---:|"
        print "" }
      $2 == cache {
        key = $1 SUBSEP $3
        if (!(key in seen)) { seen[key] = 1; order[++nk] = key; prof[key] = $1; cpus[key] = $3 }
        med[key, $4] = $5; bytes[key, $4] = $6; peak[key, $4] = $8; ok[key, $4] = $9 }
      END {
        for (k = 1; k <= nk; k++) {
          key = order[k]
          printf "| %s | %s |", prof[key], cpus[key] == "all" ? all : cpus[key]
          best = ""; least = ""
          for (i = 1; i <= nt; i++) {
            t = tool[i]; m = med[key, t]
            if (m == "") { printf " — |"; continue }
            printf " %.3f%s |", m, ok[key, t] == "wrong" ? " (wrong groups)" : ""
            if (t != "dupsnoop" && t != "cat" && ok[key, t] != "wrong") {
              if (best == "" || m + 0 < med[key, best] + 0) best = t
              if (least == "" || bytes[key, t] + 0 < bytes[key, least] + 0) least = t
            }
          }
          d = med[key, "dupsnoop"]
          if (d != "" && best != "") printf " %.2f (%s) |", d / med[key, best], best; else printf " — |"
          if (d != "" && least != "")
            printf " %s / %s (%s) |", mb(bytes[key, "dupsnoop"]), mb(bytes[key, least]), least
          else printf " — |"
          if (d != "") printf " %.1f |", peak[key, "dupsnoop"] / 1024; else printf " — |"
          print ""
        }
      }' "$summary"
    echo
  done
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
[ "${#cpu_list[@]}" -eq 1 ] && [ "${cpu_list[0]}" = all ] || command -v taskset >/dev/null || die "taskset is not installed"
build_helpers
build_dupsnoop
# The scratch folder of the runs: their working directory, output and result files.
work=$(mktemp -d "$out_dir/work.XXXXXX")
trap 'rm -rf "$work"' EXIT

fs_type=$(findmnt -n -o FSTYPE -T "$out_dir" 2>/dev/null || stat -f -c %T "$out_dir")
case "$fs_type" in
  tmpfs|ramfs) log "the corpus is on $fs_type: the cold runs read from memory all the same" ;;
esac
log "free space where the corpus goes:"
df -h "$out_dir" >&2
for profile in "${profile_list[@]}"; do
  "$generator" --out "$out_dir/corpus" --profile "$profile" --scale "$scale" --seed "$seed" >&2
  [ "$check" -eq 0 ] || "$bench_dir/check_corpus.sh" "$out_dir/corpus/$scale/$profile" >&2 ||
    die "the corpus $profile does not hold what its MANIFEST says"
done

mkdir -p "$out_dir/results"
stamp=$(date -u +%Y%m%d-%H%M%S)
results="$out_dir/results/$stamp-$scale.md"
summary="$out_dir/results/$stamp-$scale.tsv"
: >"$summary"
commit=$(git -C "$repo_dir" rev-parse --short HEAD 2>/dev/null || echo "?")
git -C "$repo_dir" diff --quiet HEAD -- 2>/dev/null || commit="$commit (with changes not committed)"
if [ "$dupsnoop_given" -eq 1 ]; then  # named within the project only, never by a path of this machine
  given=${dupsnoop#"$repo_dir"/}
  case "$given" in /*) given="a binary given with --dupsnoop" ;; esac
  commit="$commit (dupsnoop: $given)"
fi
cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
header="Measured $(date -u '+%Y-%m-%d %H:%M UTC') at commit $commit on $(nproc) CPUs ($cpu_model),"
header+=" $(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) of memory,"
header+=" Linux $(uname -r), corpus on $fs_type; $(sed 's/,/ and /g' <<<"$caches") cache,"
header+=" $( [ "${#cpu_list[@]}" -eq 2 ] && echo "all processors and \`taskset -c 0,1\`" || echo "processors: ${cpu_list[*]}"),"
header+=" median of $runs runs (scale $scale, seed $seed)."
{
  echo "$header"
  echo
  printf 'Versions:'
  sep=" "
  for tool in "${tool_list[@]}"; do printf '%s%s %s' "$sep" "$tool" "$(tool_version "$tool")"; sep=", "; done
  echo "."
  for profile in "${profile_list[@]}"; do bench_profile "$profile"; done
} | tee "$results"
log "results written to ${results#"$repo_dir"/}"

if [ "$update_readme" -eq 1 ]; then
  # Replaces what stands between the two marker lines of file $1 with the text of file $2.
  replace_block() {
    local file=$1 text=$2 begin=$3 end=$4
    grep -q "$begin" "$file" && grep -q "$end" "$file" || die "$file has no $begin ... $end block"
    awk -v text="$text" -v begin="$begin" -v end="$end" '
      index($0, end) { while ((getline line < text) > 0) print line; print ""; skipping = 0 }
      !skipping { print }
      index($0, begin) { skipping = 1; print "" }
    ' "$file" >"$file.tmp" && mv "$file.tmp" "$file"
  }
  replace_block "$bench_dir/README.md" "$results" "<!-- results:begin -->" "<!-- results:end -->"
  { echo "$header"; echo; readme_tables "$summary" | sed '$ { /^$/d }'; } >"$work/speed.md"
  replace_block "$repo_dir/README.md" "$work/speed.md" "<!-- speed:begin -->" "<!-- speed:end -->"
  log "bench/README.md and the Speed section of README.md updated"
fi
