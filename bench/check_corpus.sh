#!/usr/bin/env bash
# Recounts the duplicates of a corpus from its bytes, independently of the generator, and
# compares them with its MANIFEST:
#   exact_dups     files whose bytes equal an earlier file's (sha1sum of the whole file);
#   dupsnoop_dups  the same after dropping a run of 1..127 trailing 00h bytes (a run of 128
#                  or more is kept, as dupsnoop would not match it).
# The counts treat "equal after dropping the tail" as a grouping, which is right for these
# corpora, whose originals never end in 00h and whose longer tails have no other copy.
#
#   bench/check_corpus.sh bench/out/corpus/full/padded
set -euo pipefail
export LC_ALL=C
root=${1:?usage: check_corpus.sh CORPUS_DIR}

exact=$(sha1sum "$root"/SRC/* "$root"/TGT/* | awk '{ if (seen[$1]++) n++ } END { print n + 0 }')

padded=$(for file in "$root"/SRC/* "$root"/TGT/*; do
  size=$(stat -c %s "$file")
  zeros=$(tail -c 128 "$file" | od -An -v -tu1 |
          awk '{ for (i = 1; i <= NF; i++) { if ($i == 0) run++; else run = 0 } } END { print run + 0 }')
  [ "$zeros" -lt 128 ] || zeros=0
  head -c $((size - zeros)) "$file" | sha1sum
done | awk '{ if (seen[$1]++) n++ } END { print n + 0 }')

want_exact=$(sed -n 's/^exact_dups=//p' "$root/MANIFEST")
want_padded=$(sed -n 's/^dupsnoop_dups=//p' "$root/MANIFEST")
echo "$root: exact_dups $exact (manifest $want_exact), dupsnoop_dups $padded (manifest $want_padded)"
[ "$exact" = "$want_exact" ] && [ "$padded" = "$want_padded" ]
