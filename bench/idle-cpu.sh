#!/usr/bin/env bash
# The program connected to the simulated meter and left alone, side by side
# in one virtual display: once with the "User Settings" page shown, once with
# "Flow Details" shown (bench/tools/ProgramPage.cpp, each copy against a
# simulated meter of its own), and as the floor a bare Qt window that turns
# two status texts ten times a second, which is what the program's spinners
# must do while idle. Each one's share of one core over SECONDS is the whole
# process's processor time (/proc/PID/stat: every thread, those that ended
# meanwhile too); the threads alive at both ends are listed too. The
# program's two are given against their targets (at most 1 % with User
# Settings shown, 1.5 % with Flow Details shown) as a ratio, where 1.00 or
# less meets the target, and against the floor.
# The copies get 15 s to connect and read the meter's settings first.
# usage: bench/idle-cpu.sh [BUILD_DIR [SECONDS [ROUNDS]]]   (default build, 30, 1)
set -euo pipefail
build=${1:-build}
seconds=${2:-30}
rounds=${3:-1}
program=$(realpath "$build/bin/program_page")
[ -x "$program" ] || { echo "missing $program: build it first (cmake --build $build --target program_page)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (apt-get install -y xvfb)" >&2; exit 1; }
for _ in $(seq "$rounds"); do
  echo "== load average before: $(cut -d" " -f1-3 /proc/loadavg)"
  xvfb-run -a -s "-screen 0 1400x1200x24" bash -c '
    program=$0 seconds=$1
    WINDOW_AT=0,0 "$program" idle "User Settings" >/dev/null 2>&1 & settings=$!
    WINDOW_AT=700,0 "$program" idle "Flow Details" >/dev/null 2>&1 & flow=$!
    WINDOW_AT=0,600 "$program" bare >/dev/null 2>&1 & bare=$!
    sleep 15
    tck=$(getconf CLK_TCK)
    # The whole process: user and system time of every thread, ended ones
    # included (fields 14 and 15 of /proc/PID/stat, after the name).
    whole() { sed "s/.*) //" "/proc/$1/stat" | awk "{ print \$12 + \$13 }"; }
    snap() { for t in /proc/$1/task/*; do
               printf "%s %s %s\n" "${t##*/}" "$(tr " " _ < "$t/comm")" "$(cut -d" " -f1 "$t/schedstat")"; done; }
    s0=$(snap $settings); f0=$(snap $flow); b0=$(snap $bare)
    sw0=$(whole $settings); fw0=$(whole $flow); bw0=$(whole $bare)
    sleep "$seconds"
    s1=$(snap $settings); f1=$(snap $flow); b1=$(snap $bare)
    sw1=$(whole $settings); fw1=$(whole $flow); bw1=$(whole $bare)
    kill $settings $flow $bare; wait $settings $flow $bare 2>/dev/null || true
    floor=$(awk -v d=$((bw1 - bw0)) -v s="$seconds" -v t="$tck" "BEGIN { print d / t / s * 100 }")
    # NAME TARGET TICKS BEFORE AFTER: its share of a core, the ratio against
    # the target and the floor (none for the floor itself), and the threads
    # alive at both ends.
    report() {
      join <(sort <<<"$4") <(sort <<<"$5") | awk -v s="$seconds" -v name="$1" -v target="$2" -v ticks="$3" \
          -v tck="$tck" -v floor="$floor" "
        { d = \$5 - \$3; if (d > 0) line = line sprintf(\"  %s %.3f\", \$2, d / s / 1e7) }
        END { p = ticks / tck / s * 100
              printf \"%-14s %6.3f %% of a core\", name, p
              if (target > 0) printf \" (target %.1f %%, ratio %.2f; floor ratio %.2f)\", target, p / target,
                                     (floor > 0 ? p / floor : 0)
              printf \"\n   threads alive throughout (%%):%s\n\", line }"
    }
    echo "over $seconds s:"
    report "User Settings" 1.0 $((sw1 - sw0)) "$s0" "$s1"
    report "Flow Details" 1.5 $((fw1 - fw0)) "$f0" "$f1"
    report "floor" 0 $((bw1 - bw0)) "$b0" "$b1"
  ' "$program" "$seconds"
  echo "== load average after: $(cut -d" " -f1-3 /proc/loadavg)"
done
