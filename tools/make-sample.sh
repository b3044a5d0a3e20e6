#!/usr/bin/env bash
# make-sample.sh MKCATALOGUE DIR [N]: the sample catalogue run.sh starts the
# program on. Makes DIR/TBLVTDIG.DBF and its index with N articles (1000 when
# none is asked for) when DIR holds no catalogue, when it holds one of
# another size than N, or when the one it holds was never finished (its
# making was interrupted: the sample maker names the index in the table's
# header only once the index is whole). Says why when it leaves a catalogue
# as it is. Exits 0 when DIR holds a catalogue to start on.
set -euo pipefail
maker=$1 dir=$2 rows=${3:-}
mkdir -p "$dir"
table=$(ls "$dir" | grep -i '^tblvtdig\.dbf$' || true)
makeSample() {
  echo "== $1"
  "$maker" "$dir" "${rows:-1000}"
}
if [ -z "$table" ]; then
  makeSample "making a sample catalogue of ${rows:-1000} articles in $dir"
  exit
fi
if [ "$(printf '%s\n' "$table" | wc -l)" -ne 1 ] || [ "$table" != "TBLVTDIG.DBF" ]; then
  [ -z "$rows" ] && exit 0
  echo "make-sample: $dir holds $(echo $table) rather than the sample's TBLVTDIG.DBF; not replaced" >&2
  exit 0
fi
# The record count (header bytes 4-7, little-endian) and the production
# index flag (byte 28); a file too short for them is no finished sample.
read -r b0 b1 b2 b3 < <(od -An -tu1 -j4 -N4 "$dir/$table" 2>/dev/null) || true
read -r flag < <(od -An -tu1 -j28 -N1 "$dir/$table" 2>/dev/null) || true
if [ -z "${flag:-}" ] || [ "$flag" = 0 ]; then
  makeSample "the sample in $dir was never finished (its making was interrupted?): making it again"
  exit
fi
have=$(( b0 | b1 << 8 | b2 << 16 | b3 << 24 ))
if [ -n "$rows" ] && [ "$have" != "$rows" ]; then
  makeSample "making the sample again: $rows articles instead of $have (what $dir held is replaced)" && exit
  echo "make-sample: the sample was not made again (the reason is above); it keeps its $have articles" >&2
fi
