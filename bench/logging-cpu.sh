#!/usr/bin/env bash
# Logging with the Data Logging page shown against the same program idle on
# that page: two copies of the program's windows (bench/tools/ProgramPage.cpp,
# each against a simulated meter of its own) run side by side in one virtual
# display; one logs every sample, the other only shows the page. Each one's
# share of a core over SECONDS is the whole process's processor time
# (/proc/PID/stat: every thread, those that ended meanwhile too, such as
# Qt's pooled ones); the line gives both, their difference in points of a
# core and their ratio; the machine's load average before and after each
# round.
# usage: bench/logging-cpu.sh [BUILD_DIR [SECONDS [ROUNDS]]]   (default build, 30, 1)
set -euo pipefail
build=${1:-build}
seconds=${2:-30}
rounds=${3:-1}
program=$(realpath "$build/bin/program_page")
[ -x "$program" ] || { echo "missing $program: build it first (cmake --build $build --target program_page)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (apt-get install -y xvfb)" >&2; exit 1; }
for _ in $(seq "$rounds"); do
  # Other work on the machine lengthens both copies' time: the load says
  # how much there was.
  echo "== load average before: $(cut -d" " -f1-3 /proc/loadavg)"
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    program=$0 seconds=$1
    log=$(mktemp -d)/rows.CSV
    "$program" idle >/dev/null 2>&1 & idle=$!
    "$program" log "$log" >/dev/null 2>&1 & logging=$!
    sleep 15
    tck=$(getconf CLK_TCK)
    # User and system time of every thread, ended ones included, in
    # nanoseconds (fields 14 and 15 of /proc/PID/stat, after the name).
    run() { sed "s/.*) //" "/proc/$1/stat" | awk -v t="$tck" "{ printf \"%.0f\n\", (\$12 + \$13) * 1e9 / t }"; }
    i0=$(run $idle); l0=$(run $logging); r0=$(grep -c . "$log" || true)
    sleep "$seconds"
    i1=$(run $idle); l1=$(run $logging); r1=$(grep -c . "$log" || true)
    kill $idle $logging; wait $idle $logging 2>/dev/null || true
    rm -rf "$(dirname "$log")"
    awk -v i=$((i1 - i0)) -v l=$((l1 - l0)) -v s="$seconds" -v rows=$((r1 - r0)) "BEGIN {
      ip = i / s / 1e7; lp = l / s / 1e7
      printf \"idle %.2f %%, logging %.2f %% of a core over %d s (%d rows): %+.2f points, ratio %.2f\n\",
             ip, lp, s, rows, lp - ip, (ip > 0 ? lp / ip : 0) }"
  ' "$program" "$seconds"
  echo "== load average after: $(cut -d" " -f1-3 /proc/loadavg)"
done
