#!/bin/sh
# The whole retouch through lumetta_chain paired, round by round, with djpeg + cjpeg of the same
# photo on the same cores. Prints each round's wall times and the chain's stage line, then the
# best and median of both, the fastest of each chain stage and the chain's CPU seconds (user +
# system) per run.
#
#   bench/chain_anchor.sh <lumetta_chain> <photo.jpg> [rounds] [cores]
#
# Defaults: 7 rounds on cores 0,1. The anchor writes at the chain's quality (92) with the standard
# Huffman tables, as the chain's writer does. LUMETTA_PLAIN_KERNELS passes through to the chain.
set -eu
chain=$1
photo=$2
rounds=${3:-7}
cores=${4:-0,1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }
i=0
while [ "$i" -lt "$rounds" ]; do
  t0=$(now)
  taskset -c "$cores" sh -c "djpeg '$photo' | cjpeg -quality 92 > '$work/anchor.jpg'"
  t1=$(now)
  /usr/bin/time -f "%U %S %M" -o "$work/time" taskset -c "$cores" "$chain" "$photo" "$work/out.jpg" \
    --preset smoky_evening --soften 40 > "$work/log"
  t2=$(now)
  a=$(( (t1 - t0) / 1000000 )); c=$(( (t2 - t1) / 1000000 ))
  echo "$a" >> "$work/anchor"; echo "$c" >> "$work/chain"
  read -r user sys rss < "$work/time"
  echo "$user $sys" >> "$work/cpu"
  echo "round $i: anchor $a ms, chain $c ms (cpu ${user}+${sys} s, peak ${rss} KB)"
  grep '^time' "$work/log" | tee -a "$work/stages" | sed 's/^/  /'
  i=$((i + 1))
done
stats() { sort -n "$1" | awk '{v[NR]=$1} END {printf "best %d ms, median %d ms", v[1], v[int((NR+1)/2)]}'; }
echo "anchor: $(stats "$work/anchor")"
echo "chain:  $(stats "$work/chain")"
# The fastest of each stage over the rounds, from the chain's own stage lines.
sed 's/ ([^)]*)//g; s/^time: //; s/, /\n/g' "$work/stages" | awk '
  {v = $NF; $NF = ""; sub(/ $/, ""); if (!($0 in m) || v < m[$0]) m[$0] = v; if (!($0 in o)) o[$0] = n++}
  END {printf "chain stages, fastest of each (ms):"; for (k in o) r[o[k]] = k; for (i = 0; i < n; i++) printf " %s %s", r[i], m[r[i]]; print ""}'
awk '{s+=$1+$2; if (NR==1||$1+$2<m) m=$1+$2} END {printf "chain cpu: best %.2f s, mean %.2f s per run\n", m, s/NR}' "$work/cpu"
