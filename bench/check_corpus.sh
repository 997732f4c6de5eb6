#!/usr/bin/env bash
# Recounts the duplicates of a corpus from its bytes, independently of the generator, and
# compares them with its MANIFEST and its group files:
#   exact      files whose bytes equal an earlier file's (sha1sum of the whole file):
#              exact_dups and GROUPS_EXACT;
#   dupsnoop   the same after dropping a run of 1..127 trailing 00h bytes (a run of 128
#              or more is kept, as dupsnoop would not match it): dupsnoop_dups and
#              GROUPS_DUPSNOOP.
# The counts treat "equal after dropping the tail" as a grouping, which is right for these
# corpora, whose originals never end in 00h and whose longer tails have no other copy.
#
#   bench/check_corpus.sh bench/out/corpus/full/padded
set -euo pipefail
export LC_ALL=C
root=${1:?usage: check_corpus.sh CORPUS_DIR}
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Lines "DIGEST DIR/NAME" for every file of the corpus.
exact_digests() {
  (cd "$root" && find SRC TGT -maxdepth 1 -type f -print0 | xargs -0 -r sha1sum)
}
padded_digests() {
  (cd "$root" && find SRC TGT -maxdepth 1 -type f | sort | while read -r file; do
    size=$(stat -c %s "$file")
    zeros=$(tail -c 128 "$file" | od -An -v -tu1 |
            awk '{ for (i = 1; i <= NF; i++) { if ($i == 0) run++; else run = 0 } } END { print run + 0 }')
    [ "$zeros" -lt 128 ] || zeros=0
    echo "$(head -c $((size - zeros)) "$file" | sha1sum | awk '{ print $1 }') $file"
  done)
}

failed=0
for kind in exact dupsnoop; do
  if [ "$kind" = exact ]; then digests=$(exact_digests); else digests=$(padded_digests); fi
  groups=$(awk '{ n[$1]++; g[$1] = g[$1] " " $2 } END { for (d in g) if (n[d] > 1) print g[d] }' \
             <<<"$digests" | "$bench_dir/groups.sh" canon)
  count=$(awk 'NF { n += NF - 1 } END { print n + 0 }' <<<"$groups")
  key=exact_dups file=GROUPS_EXACT
  [ "$kind" = exact ] || key=dupsnoop_dups file=GROUPS_DUPSNOOP
  want=$(sed -n "s/^$key=//p" "$root/MANIFEST")
  same_groups=yes
  [ "$groups" = "$(cat "$root/$file")" ] || same_groups=no
  echo "$root: $key $count (manifest $want), the same groups as $file: $same_groups"
  [ "$count" = "$want" ] && [ "$same_groups" = yes ] || failed=1
done
exit "$failed"
