#!/usr/bin/env bash
# The program connected to the simulated meter and left alone, side by side
# in one virtual display: once with the "User Settings" page shown, once with
# "Flow Details" shown (bench/tools/ProgramPage.cpp, each copy against a
# simulated meter of its own), and a bare Qt window as the floor. Each one's
# share of one core over SECONDS comes from the scheduler's run time of all
# its threads, per thread too; the program's two are given against their
# targets (at most 1 % with User Settings shown, 1.5 % with Flow Details
# shown) as a ratio, where 1.00 or less meets the target.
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
    snap() { for t in /proc/$1/task/*; do
               printf "%s %s %s\n" "${t##*/}" "$(tr " " _ < "$t/comm")" "$(cut -d" " -f1 "$t/schedstat")"; done; }
    s0=$(snap $settings); f0=$(snap $flow); b0=$(snap $bare)
    sleep "$seconds"
    s1=$(snap $settings); f1=$(snap $flow); b1=$(snap $bare)
    kill $settings $flow $bare; wait $settings $flow $bare 2>/dev/null || true
    # NAME TARGET BEFORE AFTER: its share of a core, per thread, and the
    # ratio against the target (none for the floor).
    report() {
      join <(sort <<<"$3") <(sort <<<"$4") | awk -v s="$seconds" -v name="$1" -v target="$2" "
        { d = \$5 - \$3; total += d; if (d > 0) line = line sprintf(\"  %s %.3f\", \$2, d / s / 1e7) }
        END { p = total / s / 1e7
              printf \"%-14s %6.3f %% of a core\", name, p
              if (target > 0) printf \" (target %.1f %%, ratio %.2f)\", target, p / target
              printf \"\n   per thread (%%):%s\n\", line }"
    }
    echo "over $seconds s:"
    report "User Settings" 1.0 "$s0" "$s1"
    report "Flow Details" 1.5 "$f0" "$f1"
    report "bare Qt" 0 "$b0" "$b1"
  ' "$program" "$seconds"
  echo "== load average after: $(cut -d" " -f1-3 /proc/loadavg)"
done
