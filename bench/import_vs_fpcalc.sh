#!/usr/bin/env bash
# Import throughput of `trackfind catalog add-audio` (both prints of every
# track, tags, the content hash, the catalog writes) against fpcalc (one
# Chromaprint print per track) over the same real music, run by hand:
#   bench/import_vs_fpcalc.sh [TRACKFIND] [JOBS]
# The music is Debian's warzone2100-music (installed when missing; never
# copied into the tree). TRACKFIND defaults to build/release/tools/trackfind,
# JOBS to the machine's cores. Per repetition (QUELT_BENCH_RUNS, default 3)
# the contestants run interleaved:
#   serial:   add-audio --jobs 1 | fpcalc on one file after the other (a
#             process per file: fpcalc stops at the first file whose
#             decoding ends in an error, which some Opus ends do), with its
#             default 120 s and with whole tracks
#   parallel: add-audio --jobs JOBS | xargs -P JOBS fpcalc, one process per
#             file, JOBS at a time, both lengths
# Every timed run is checked afterwards (the catalog holds every track;
# fpcalc printed a fingerprint per file). Prints each run's seconds per
# track and the ratio fpcalc / ours (above 1: ours is faster), then the
# lowest and highest of each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$root/build/release/tools/trackfind}
jobs=${2:-$(nproc)}
runs=${QUELT_BENCH_RUNS:-3}
music=/usr/share/games/warzone2100/music
if [ ! -d "$music" ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get install -y -qq warzone2100-music
fi
command -v fpcalc >/dev/null || { echo "fpcalc is missing; scripts/bootstrap installs libchromaprint-tools" >&2; exit 1; }
[ -x "$tool" ] || "$root/scripts/build" release --target trackfind >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find "$music" -type f \( -name '*.opus' -o -name '*.ogg' -o -name '*.flac' -o -name '*.mp3' \) | sort > "$work/files"
tracks=$(wc -l < "$work/files")
[ "$tracks" -gt 0 ] || { echo "no audio files under $music" >&2; exit 1; }
seconds=$(while read -r f; do ffprobe -v error -show_entries format=duration -of csv=p=0 "$f"; done < "$work/files" |
          awk '{s += $1} END {printf "%.0f", s}')
echo "$tracks tracks, $seconds s of audio, jobs $jobs, tool $tool"

now() { date +%s.%N; }

# ours JOBS: seconds of one add-audio into a new catalog, checked.
ours() {
  rm -f "$work/c.db" "$work/c.db-wal" "$work/c.db-shm"
  local t0 t1
  t0=$(now)
  "$tool" --catalog "$work/c.db" catalog add-audio "$music" --jobs "$1" > "$work/out" 2> "$work/err"
  t1=$(now)
  "$tool" --catalog "$work/c.db" catalog check | grep -q " $tracks tracks" ||
    { echo "add-audio did not add all $tracks tracks" >&2; cat "$work/out" "$work/err" >&2; exit 1; }
  echo "$t1 - $t0" | bc -l
}

# fpcalc MODE LENGTH: seconds of fpcalc over every file, checked. fpcalc
# exits 3 at the end of some Opus streams after printing the whole print,
# so the prints are counted instead of its status.
fpcalc_run() {
  local t0 t1
  t0=$(now)
  if [ "$1" = serial ]; then
    xargs -d '\n' -n 1 fpcalc -length "$2" < "$work/files" > "$work/fp" 2> /dev/null || true
  else
    xargs -d '\n' -P "$jobs" -n 1 fpcalc -length "$2" < "$work/files" > "$work/fp" 2> /dev/null || true
  fi
  t1=$(now)
  [ "$(grep -c '^FINGERPRINT=.' "$work/fp")" -eq "$tracks" ] ||
    { echo "fpcalc printed fewer than $tracks prints" >&2; exit 1; }
  echo "$t1 - $t0" | bc -l
}

declare -A low high
note() {  # note NAME RATIO
  local name=$1 v=$2
  if [ -z "${low[$name]:-}" ] || (( $(echo "$v < ${low[$name]}" | bc -l) )); then low[$name]=$v; fi
  if [ -z "${high[$name]:-}" ] || (( $(echo "$v > ${high[$name]}" | bc -l) )); then high[$name]=$v; fi
}
for run in $(seq "$runs"); do
  for mode in serial parallel; do
    j=1
    [ "$mode" = parallel ] && j=$jobs
    a=$(ours "$j")
    f120=$(fpcalc_run "$mode" 120)
    fall=$(fpcalc_run "$mode" 100000)
    r120=$(echo "$f120 / $a" | bc -l)
    rall=$(echo "$fall / $a" | bc -l)
    printf 'run %d %-8s ours %.3f s/track | fpcalc 120 s %.3f s/track (ratio %.2f) | fpcalc whole %.3f s/track (ratio %.2f)\n' \
      "$run" "$mode" "$(echo "$a / $tracks" | bc -l)" "$(echo "$f120 / $tracks" | bc -l)" "$r120" \
      "$(echo "$fall / $tracks" | bc -l)" "$rall"
    note "$mode ratio to fpcalc 120 s" "$r120"
    note "$mode ratio to fpcalc whole" "$rall"
  done
done
for name in "${!low[@]}"; do
  printf '%s: lowest %.2f, highest %.2f\n' "$name" "${low[$name]}" "${high[$name]}"
done | sort
