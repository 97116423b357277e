#!/usr/bin/env bash
# A flood of flow frames while the Data Logging page logs every sample,
# side by side with the same program idle on that page: two copies of the
# program's windows (bench/tools/ProgramPage.cpp, each against a simulated
# meter of its own) in one virtual display. The logging one's meter sends
# frames back to back (far beyond a cable's rate) for SECONDS. The line
# gives the frames sent, the rows written, the frames not logged (counted,
# never dropped silently) and the longest the window did not answer; then
# both copies' peak resident memory over the flood (VmHWM, taken again at
# its start) and their ratio (the target: at most 2.00).
# With RATE the meter sends RATE frames a second instead (about 6000 is a
# cable's own limit: there every frame must be one row).
# usage: bench/flood-memory.sh [BUILD_DIR [SECONDS [ROUNDS [RATE]]]]   (default build, 30, 1, back to back)
set -euo pipefail
build=${1:-build}
seconds=${2:-30}
rounds=${3:-1}
rate=${4:-0}
program=$(realpath "$build/bin/program_page")
[ -x "$program" ] || { echo "missing $program: build it first (cmake --build $build --target program_page)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (apt-get install -y xvfb)" >&2; exit 1; }
for _ in $(seq "$rounds"); do
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    program=$0 seconds=$1 rate=$2
    dir=$(mktemp -d)
    # The peak resident memory (VmHWM), which the kernel keeps at every
    # page: a sample of the resident size would miss a peak between two
    # samples. Writing 5 to clear_refs starts the peak again from now.
    kb() { awk -v key="$2:" "\$1 == key {print \$2}" /proc/$1/status 2>/dev/null || echo 0; }
    "$program" idle >/dev/null 2>&1 & idle=$!
    "$program" flood "$dir/rows.CSV" "$seconds" "$rate" >"$dir/flood.txt" 2>/dev/null & flood=$!
    # Both start up (the meter boots, its settings are read) before the
    # flood begins, which its first row shows; from there the idle copy'"'"'s
    # peak is taken again, as the flooded copy does its own (it reports it
    # as it ends).
    while kill -0 $flood 2>/dev/null && [ ! -s "$dir/rows.CSV" ]; do sleep 0.05; done
    start_idle=$(kb $idle VmRSS)
    echo 5 > /proc/$idle/clear_refs
    wait $flood 2>/dev/null || true
    peak_idle=$(kb $idle VmHWM)
    kill $idle; wait $idle 2>/dev/null || true
    cat "$dir/flood.txt"
    peak_flood=$(sed -n "s/.*peak memory \([0-9]*\) kB.*/\1/p" "$dir/flood.txt")
    awk -v si="${start_idle:-0}" -v pi="${peak_idle:-0}" -v pf="${peak_flood:-0}" "BEGIN {
      printf \"idle at the start of the flood %.1f MB; peak during it: idle %.1f MB, logging %.1f MB, ratio %.2f\n\",
             si / 1024, pi / 1024, pf / 1024, (pi > 0 ? pf / pi : 0) }"
    rm -rf "$dir"
  ' "$program" "$seconds" "$rate"
done
