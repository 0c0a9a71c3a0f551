#!/usr/bin/env bash
# Capture-to-store latency of 1080p60 H.264 at 20 Mbit/s through `halvane --headless` on the
# loopback, over TCP and over UDP chunks, split into its parts, against the bare decode time of the
# very frames the receiver got; and the receiver's CPU seconds per frame against
# `ffmpeg -i <the same stream> -f null -`, all in the same run.
#
# Usage: bench/app/latency_figures.sh [seconds per transport, default 10]
# Environment: HALVANE_BUILD_DIR (default build), HALVANE_BENCH_PORT (default 52731).
#
# Sender and receiver share the machine, so both stamp CLOCK_MONOTONIC and the parts are read
# directly from the per-frame timing file (--frame-timing) without a clock offset; the sender's own
# report (offset-corrected through heartbeats) is printed beside them as a cross-check.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${HALVANE_BUILD_DIR:-$root/build}
seconds=${1:-10}
port=${HALVANE_BENCH_PORT:-52731}
receiver="$build_dir/src/app/halvane"
sender="$build_dir/tools/sender/halvane-send"
bare_decode="$build_dir/bench/app/halvane_bare_decode"
for program in "$receiver" "$sender" "$bare_decode"; do
  [ -x "$program" ] || { echo "missing $program: build the targets halvane, halvane-send, halvane_bare_decode" >&2; exit 1; }
done
command -v ffmpeg > /dev/null || { echo "ffmpeg is not installed (apt-get install ffmpeg)" >&2; exit 1; }

work=$(mktemp -d)
receiver_pid=
cleanup() {
  if [ -n "$receiver_pid" ]; then kill "$receiver_pid" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

clock_ticks=$(getconf CLK_TCK)

# Percentiles (p50 p99) of one column of numbers in nanoseconds, printed in milliseconds.
percentiles() {
  sort -n | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "-", "-"; exit }
    i50 = int(0.50 * (NR - 1)) + 1; i99 = int(0.99 * (NR - 1)) + 1
    printf "%.3f %.3f\n", v[i50] / 1e6, v[i99] / 1e6 }'
}

# CPU seconds (user + system) the process has used so far.
process_cpu_seconds() {
  awk -v ticks="$clock_ticks" '{ sub(/^.*\) /, ""); print ($12 + $13) / ticks }' "/proc/$1/stat"
}

run_transport() {
  local transport=$1
  local dir="$work/$transport"
  mkdir -p "$dir"
  "$receiver" --headless --port "$port" --no-advertise --no-sleep-prevention --status-interval 0 \
    --frame-timing "$dir/timing.csv" --record-stream "$dir/stream.h264" > "$dir/receiver.log" 2>&1 &
  receiver_pid=$!
  for _ in $(seq 1 500); do
    grep -q "State: listening" "$dir/receiver.log" && break
    sleep 0.02
  done
  grep -q "State: listening" "$dir/receiver.log" || { cat "$dir/receiver.log" >&2; exit 1; }

  "$sender" --port "$port" --transport "$transport" --size 1920x1080 --fps 60 --bitrate 20M --keyint 600 \
    --duration "$seconds" --no-audio --no-cursor --report "$dir/report.json" > "$dir/sender.log" 2>&1
  # The receiver's last frames are drawn within a frame time of the sender's end.
  sleep 0.3
  local receiver_cpu
  receiver_cpu=$(process_cpu_seconds "$receiver_pid")
  kill -TERM "$receiver_pid"
  wait "$receiver_pid" || true
  receiver_pid=

  local frames
  frames=$(($(wc -l < "$dir/timing.csv") - 1))
  echo "== $transport: $frames frames drawn of $(grep -o '"framesSent": [0-9]*' "$dir/report.json" | grep -o '[0-9]*$') sent"
  local csv="$dir/timing.csv"
  # Columns: 1 index, 2 capture, 3 encode complete, 4 arrival, 5 decode start, 6 decode end, 7 store.
  printf "  %-34s %10s %10s\n" "part (ms)" "p50" "p99"
  local line
  part() { # label, awk expression over the columns
    line=$(tail -n +2 "$csv" | awk -F, "{ print $2 }" | percentiles)
    printf "  %-34s %10s %10s\n" "$1" $line
  }
  part "capture-to-store (total)" '$7 - $2'
  part "  encode (sender)" '$3 - $2'
  part "  transfer (encoded -> arrival)" '$4 - $3'
  part "  queueing (arrival -> decode)" '$5 - $4'
  part "  decode" '$6 - $5'
  part "  store" '$7 - $6'
  part "receiver path (encoded -> store)" '$7 - $3'

  "$bare_decode" "$dir/stream.h264" 1920 1080 > "$dir/bare.txt"
  line=$(grep -v '^#' "$dir/bare.txt" | awk '{ print $2 }' | percentiles)
  printf "  %-34s %10s %10s\n" "bare decode, same frames" $line
  local bare_p99 path_p99 decode_p99
  bare_p99=$(echo "$line" | awk '{ print $2 }')
  path_p99=$(tail -n +2 "$csv" | awk -F, '{ print $7 - $3 }' | percentiles | awk '{ print $2 }')
  decode_p99=$(tail -n +2 "$csv" | awk -F, '{ print $6 - $5 }' | percentiles | awk '{ print $2 }')
  awk -v path="$path_p99" -v bare="$bare_p99" -v decode="$decode_p99" 'BEGIN {
    printf "  p99 receiver path - p99 bare decode: %.3f ms (target <= 1 ms); in-session decode p99 / bare p99: %.2f\n",
      path - bare, decode / bare }'
  echo "  sender report (clock-offset corrected): $(tr -d '\n ' < "$dir/report.json" | grep -o '"latencyMilliseconds":{[^}]*}')"

  local ffmpeg_times ffmpeg_cpu stream_frames
  stream_frames=$(grep '^# frames' "$dir/bare.txt" | awk '{ print $3 }')
  ffmpeg_times=$( { TIMEFORMAT='%U %S'; time ffmpeg -nostdin -hide_banner -loglevel error -i "$dir/stream.h264" -f null - ; } 2>&1 | tail -1)
  ffmpeg_cpu=$(echo "$ffmpeg_times" | awk '{ print $1 + $2 }')
  awk -v receiver="$receiver_cpu" -v frames="$frames" -v ffmpeg="$ffmpeg_cpu" -v stream_frames="$stream_frames" 'BEGIN {
    r = receiver / frames; f = ffmpeg / stream_frames
    printf "  CPU per frame: halvane --headless %.3f ms (%.2f s / %d frames), ffmpeg -f null %.3f ms (%.2f s / %d frames), ratio %.2f (target <= 1.1)\n",
      r * 1e3, receiver, frames, f * 1e3, ffmpeg, stream_frames, r / f }'
}

echo "1080p60 H.264, 20 Mbit/s, ${seconds} s per transport, loopback port $port, $(nproc) cores"
run_transport tcp
run_transport udp
