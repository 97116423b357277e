#!/usr/bin/env bash
# Whole processes side by side against the tools a user would reach for:
#   loading a 16x application image (about 12 MB of Intel HEX) against
#   objcopy, and reading and compressing a 1.5 MB FPGA image's ".TTF"
#   against gzip -1 and, where it is installed, zstd -1.
# usage: bench/compare-tools.sh [BUILD_DIR [ROUNDS]]   (default build, 30)
set -euo pipefail
build=${1:-build}
rounds=${2:-30}
bin=$build/bin
for tool in bench_FirmwareBench hexload ttfpack sidebyside; do
  [ -x "$bin/$tool" ] || { echo "missing $bin/$tool: build it first" >&2; exit 1; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$bin/bench_FirmwareBench" --write-fixtures="$dir" >/dev/null
cp "$dir/fpga1536k.TTF" "$dir/gz.TTF"   # gzip writes gz.TTF.gz beside it

echo "== 16x application image, Intel HEX ($(stat -c %s "$dir/app3m.hex") bytes)"
"$bin/sidebyside" "$rounds" \
  "$bin/hexload $dir/app3m.hex $dir/a.bin 0 2097152 3145728" \
  "objcopy -I ihex -O binary $dir/app3m.hex $dir/b.bin"
echo "== FPGA image, .TTF ($(stat -c %s "$dir/fpga1536k.TTF") bytes)"
"$bin/sidebyside" "$rounds" \
  "$bin/ttfpack $dir/fpga1536k.TTF $dir/f.bin 7bit" \
  "gzip -1 -k -f $dir/gz.TTF"
if command -v zstd >/dev/null; then
  cp "$dir/fpga1536k.TTF" "$dir/zs.TTF"
  echo "== the same against zstd -1"
  "$bin/sidebyside" "$rounds" \
    "$bin/ttfpack $dir/fpga1536k.TTF $dir/f.bin 7bit" \
    "zstd -1 -q -k -f $dir/zs.TTF"
else
  echo "(zstd is not installed: apt-get install -y zstd for its row)"
fi
