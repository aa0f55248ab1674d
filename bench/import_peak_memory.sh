#!/usr/bin/env bash
# Peak resident memory and time of `trackfind catalog import` on generated
# catalogs, run by hand (minutes, hundreds of megabytes of disk):
#   bench/import_peak_memory.sh TRACKFIND [OTHER_TRACKFIND]
# With a second tool (another build) the two run side by side, interleaved.
# Prints every run and, per file and tool, the lowest and highest peak.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tools=("$@")
[ ${#tools[@]} -ge 1 ] || { echo "usage: $0 TRACKFIND [OTHER_TRACKFIND]" >&2; exit 2; }
work=${QUELT_BENCH_DIR:-$(mktemp -d)}
runs=${QUELT_BENCH_RUNS:-3}
declare -A files=([albums100k]="--albums 100000" [file200mb]="--albums 170000 --seed 2")
for name in "${!files[@]}"; do
  [ -f "$work/$name.json" ] || python3 "$root/bench/catalog_gen.py" ${files[$name]} "$work/$name.json"
done
log="$work/runs.txt"
: > "$log"
for run in $(seq "$runs"); do
  for name in "${!files[@]}"; do
    for i in "${!tools[@]}"; do
      rm -f "$work/catalog.db" "$work/catalog.db-wal" "$work/catalog.db-shm"
      /usr/bin/time -f "%M %e" -o "$work/time.txt" "${tools[$i]}" --catalog "$work/catalog.db" \
        catalog import "$work/$name.json" 2>/dev/null
      read -r kb seconds < <(tail -1 "$work/time.txt")
      echo "run $run $name tool$i peak_kb=$kb seconds=$seconds" | tee -a "$log"
    done
  done
done
rm -f "$work/catalog.db"*
awk '{ split($5, k, "="); key = $3 " " $4; v = k[2];
       if (!(key in lo) || v < lo[key]) lo[key] = v; if (v > hi[key]) hi[key] = v }
     END { for (key in lo) printf "%s peak %.1f-%.1f MB\n", key, lo[key] / 1024, hi[key] / 1024 }' "$log" | sort
