#!/usr/bin/env bash
# The program connected to the simulated meter and left alone: its share of
# one core over SECONDS, from the scheduler's run time of every thread.
# It runs in a virtual display of its own (xvfb-run) and is given 12 s to
# connect first.
# usage: bench/idle-cpu.sh [BUILD_DIR [SECONDS [ROUNDS]]]   (default build, 30, 1)
set -euo pipefail
build=${1:-build}
seconds=${2:-30}
rounds=${3:-1}
program=$(realpath "$build/bin/VarsenInterfaceSoftware")
[ -x "$program" ] || { echo "missing $program: build it first" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (apt-get install -y xvfb)" >&2; exit 1; }
for _ in $(seq "$rounds"); do
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    "$0" >/dev/null 2>&1 & pid=$!
    sleep 12
    snap() { for t in /proc/$pid/task/*; do
               printf "%s %s %s\n" "${t##*/}" "$(tr " " _ < "$t/comm")" "$(cut -d" " -f1 "$t/schedstat")"; done; }
    before=$(snap); sleep "$1"; after=$(snap)
    kill "$pid"; wait "$pid" 2>/dev/null || true
    join <(sort <<<"$before") <(sort <<<"$after") | awk -v s="$1" "
      { d = \$5 - \$3; total += d; if (d > 0) line = line sprintf(\"  %s %.3f %%\", \$2, d / s / 1e7) }
      END { printf \"%.3f %% of a core over %d s:%s\n\", total / s / 1e7, s, line }"
  ' "$program" "$seconds"
done
