#!/usr/bin/env bash
# The groups of duplicates a tool reported, in the form of a corpus's GROUPS_* files: one
# group a line, its files as DIR/NAME (the last two parts of the path, upper-cased, "\" read
# as "/"), sorted, the lines sorted; groups of fewer than two files are left out. A file that
# a tool found to be a copy of itself (one file under two spellings) stays in its group twice,
# so such a group never matches the expected one.
#
#   bench/groups.sh canon                  lines of paths, one group a line, on standard input
#   bench/groups.sh TOOL OUTPUT WORKDIR    what TOOL wrote to OUTPUT (and its result files in
#                                          WORKDIR, for rdfind and rmlint)
set -euo pipefail
export LC_ALL=C

canon() {
  awk '{
      n = 0
      for (i = 1; i <= NF; i++) {
        path = toupper($i); gsub(/\\/, "/", path)
        parts = split(path, part, "/")
        name[++n] = (parts > 1 ? part[parts - 1] "/" : "") part[parts]
      }
      if (n < 2) next
      for (i = 2; i <= n; i++) {  # insertion sort: groups are small
        v = name[i]
        for (j = i - 1; j >= 1 && name[j] > v; j--) name[j + 1] = name[j]
        name[j + 1] = v
      }
      line = name[1]
      for (i = 2; i <= n; i++) line = line " " name[i]
      print line
    }' | sort
}

tool=${1:?usage: groups.sh canon | groups.sh TOOL OUTPUT WORKDIR}
if [ "$tool" = canon ]; then
  canon
  exit 0
fi
output=${2:?} work=${3:?}
case "$tool" in
  dupsnoop)  # pairs " FILE = path" / " DUP  = path"; a group is a connected set of pairs
    awk '
      function canon(p, parts, part) {
        p = toupper(p); gsub(/\\/, "/", p); parts = split(p, part, "/")
        return (parts > 1 ? part[parts - 1] "/" : "") part[parts]
      }
      function root(x) { while (parent[x] != x) x = parent[x]; return x }
      /^ FILE = / { file = $3; next }
      /^ DUP  = / {
        a = canon(file); b = canon($3)
        if (a == b) { print $3 " " file; next }  # a file reported as a copy of itself
        if (!(a in parent)) parent[a] = a
        if (!(b in parent)) parent[b] = b
        ra = root(a); rb = root(b)
        if (ra != rb) parent[ra] = rb
      }
      END {
        for (x in parent) group[root(x)] = group[root(x)] " " x
        for (r in group) print group[r]
      }' "$output" ;;
  jdupes|fdupes)  # sets of paths, one a line, sets separated by an empty line
    awk 'NF { line = line " " $0; next } { if (line != "") print line; line = "" }
         END { if (line != "") print line }' "$output" ;;
  rdfind)  # results lines: duptype id depth size device inode priority name; id < 0 points
           # at the first occurrence -id
    awk '!/^#/ && NF >= 8 { id = $2 < 0 ? -$2 : $2; g[id] = g[id] " " $8 }
         END { for (id in g) print g[id] }' "$work/results.txt" ;;
  rmlint)
    jq -r '[.[] | select(.type == "duplicate_file")] | group_by(.checksum) | .[] |
           map(.path) | join(" ")' "$work/rmlint.json" ;;
  duff)  # "N files in cluster K (...)" and then its N paths
    awk '/ files in cluster / { if (line != "") print line; line = ""; next }
         NF { line = line " " $0 } END { if (line != "") print line }' "$output" ;;
  *) echo "groups.sh: no groups for $tool" >&2; exit 2 ;;
esac | canon
