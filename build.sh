#!/usr/bin/env bash
# Set-up, build, run and test on a Debian machine.
#   ./build.sh run    install what is missing, build the program, start it
#   ./build.sh test   install what is missing, build, run every test
#   ./build.sh asan   Qt-free tests under AddressSanitizer + UBSan
#   ./build.sh tsan   every Threaded suite (the windows' too) under ThreadSanitizer
#   ./build.sh fuzz   install clang, build the libFuzzer targets (fuzz/README.md)
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ pkg-config
          qt6-base-dev qt6-charts-dev libgl1-mesa-dev
          libgtest-dev libgmock-dev libbenchmark-dev libzip-dev
          xvfb xauth)

install_missing() {   # extra packages...
  local missing=()
  PACKAGES+=("$@")
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q "${missing[@]}"
  else
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Install them as root, for example:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

jobs() { nproc 2>/dev/null || echo 2; }

configure_and_build() {   # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$(jobs)"
}

case "${1:-}" in
  run)
    install_missing
    # The program and what it loads (target "program"), not the tests.
    cmake -S . -B build -G Ninja >/dev/null
    cmake --build build -j "$(jobs)" --target program
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "No display: starting the program in a virtual one (xvfb-run)."
      exec xvfb-run -a build/bin/VarsenInterfaceSoftware
    fi
    exec build/bin/VarsenInterfaceSoftware
    ;;
  test)
    install_missing
    configure_and_build build
    # The window tests run once, in the slices of the whole program (label
    # "whole", side by side): their entries one by one (label "window")
    # would run them again.
    QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$(jobs)" --timeout 300 -LE window
    ;;
  asan)
    install_missing
    configure_and_build build-asan -DVARSEN_SANITIZE=address -DVARSEN_BUILD_UI=OFF -DCMAKE_BUILD_TYPE=Debug
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-asan --output-on-failure -j "$(jobs)" --timeout 600
    ;;
  tsan)
    install_missing
    # The windows too: their threaded suites run here, on a Qt that is not
    # built for the sanitizer (tests/tsan-qt.supp says what is left out).
    # Only the Threaded suites run, so the test programs hold only the
    # sources that have one; threaded_tests builds them and the program,
    # which a window test starts.
    cmake -S . -B build-tsan -G Ninja -DVARSEN_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug \
      -DVARSEN_THREADED_TESTS_ONLY=ON >/dev/null
    cmake --build build-tsan -j "$(jobs)" --target threaded_tests
    # The entries labelled "threaded" (suites whose name holds "Threaded")
    # exercise more than one thread.
    QT_QPA_PLATFORM=offscreen \
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan-qt.supp" \
      ctest --test-dir build-tsan --output-on-failure -j "$(jobs)" --timeout 600 -L threaded
    ;;
  fuzz)
    # clang is needed only here; libclang-rt-dev brings its libFuzzer.
    install_missing clang libclang-rt-dev
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVARSEN_FUZZ=ON \
      -DVARSEN_BUILD_UI=OFF -DVARSEN_BUILD_BENCH=OFF >/dev/null
    cmake --build build-fuzz -j "$(jobs)" --target fuzz_targets
    ;;
  *)
    echo "usage: $0 run|test|asan|tsan|fuzz" >&2
    exit 2
    ;;
esac
