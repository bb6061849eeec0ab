#!/bin/sh
# Idle on air: runs pagorad with the shipped pagorad.ini on a repository of PAGES pages
# (25 a magazine, 23 rows each), the T42 and TS outputs written to files, for SECONDS
# seconds once "On air" is logged, and reports the processor time, the wake-ups (context
# switches of all threads) a second, the peak resident memory and the start-up time.
#
#   bench/idle_on_air.sh BUILD_DIR [SECONDS] [PAGES] [CPUS]
#
# BUILD_DIR holds app/pagorad and tools/pagotool (a Release build); CPUS (default 0,1)
# is the taskset list. The listeners take free ports; the folder is removed at the end.
# IDLE_SED, when set, is one more sed expression applied to the settings (to compare a
# variant, e.g. IDLE_SED='s/^Interleave Magazines=.*/Interleave Magazines=NO/').
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-30}
pages=${3:-200}
cpus=${4:-0,1}
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d /tmp/pagora-idle.XXXXXX)
trap 'rm -rf "$dir"' EXIT

mkdir "$dir/tti" "$dir/repository"
i=0
while [ "$i" -lt "$pages" ]; do
  mag=$((i % 8 + 1))
  num=$(printf '%d%02d' "$mag" $((i / 8)))
  {
    printf 'PN,%s00\nSC,0000\nPS,8000\n' "$num"
    row=1
    while [ "$row" -le 23 ]; do
      printf 'OL,%d,Page %s row %02d of the idle measurement..........\n' "$row" "$num" "$row"
      row=$((row + 1))
    done
  } > "$dir/tti/P$num.tti"
  i=$((i + 1))
done
"$build/tools/pagotool" import -d "$dir/repository" "$dir"/tti/*.tti > /dev/null

# The shipped settings, with free ports and the outputs into files (a T42 field takes
# the 17 lines of the first field: the page lines and the RAP service's line 6).
sed -e 's/^Port=.*/Port=0/' \
    -e "s|^Path=.*|Path=$dir/repository|" \
    -e "s|^TSOutput=.*|TSOutput=$dir/out.ts|" \
    -e "s|^T42Output=.*|T42Output=$dir/out.t42\nT42LinesPerField=17|" \
    -e 's/^LogToSystem=.*/LogToSystem=0/' \
    -e "${IDLE_SED:-}" \
    "$here/app/pagorad.ini" > "$dir/pagorad.ini"
cp "$build/app/LOGMSG.DAT" "$dir/" 2>/dev/null || true

start_ns=$(date +%s%N)
taskset -c "$cpus" "$build/app/pagorad" -c "$dir/pagorad.ini" < /dev/null > "$dir/console.txt" 2>&1 &
pid=$!
until grep -q "On air" "$dir/console.txt" 2>/dev/null; do
  if ! kill -0 "$pid" 2>/dev/null; then cat "$dir/console.txt"; exit 1; fi
  sleep 0.01
done
on_air_ns=$(date +%s%N)

switches() {
  cat /proc/"$pid"/task/*/status | awk '/ctxt_switches/ { n += $2 } END { print n }'
}
cpu_ticks() {
  # utime + stime of the whole process, in clock ticks.
  sed 's/^.*) //' /proc/"$pid"/stat | awk '{ print $12 + $13 }'
}
thread_ns() {
  # Processor time of each thread in nanoseconds (schedstat), one "tid ns" a line.
  for t in /proc/"$pid"/task/*; do echo "${t##*/} $(cut -d' ' -f1 "$t"/schedstat)"; done
}
sleep 1  # past the start-up
s0=$(switches); c0=$(cpu_ticks); thread_ns > "$dir/threads0"
sleep "$seconds"
s1=$(switches); c1=$(cpu_ticks); thread_ns > "$dir/threads1"
hwm=$(awk '/VmHWM/ { print $2 }' /proc/"$pid"/status)
threads=$(ls /proc/"$pid"/task | wc -l)
kill -TERM "$pid"; wait "$pid" || true
hz=$(getconf CLK_TCK)
echo "pages $pages, $seconds s on air, $threads threads"
echo "start-up to On air: $(( (on_air_ns - start_ns) / 1000000 )) ms"
awk -v c="$((c1 - c0))" -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "processor time: %.2f s in %d s (%.3f s per 30 s)\n", c / hz, s, c / hz * 30 / s }'
awk -v n="$((s1 - s0))" -v s="$seconds" 'BEGIN { printf "wake-ups: %.0f a second\n", n / s }'
echo "peak RSS: $hwm kB"
echo "processor time by thread (ms in $seconds s, in the order the threads began):"
join "$dir/threads0" "$dir/threads1" | awk '{ printf " %.0f", ($3 - $2) / 1e6 } END { print "" }'
