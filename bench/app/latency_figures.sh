#!/usr/bin/env bash
# Capture-to-store latency of 1080p60 H.264 at 20 Mbit/s through `halvane --headless` on the
# loopback, over TCP and over UDP chunks, split into its parts, against the bare decode time of the
# very frames sent (the sender saves them, so the receiver spends nothing on keeping them); and the
# receiver's CPU seconds per frame against `ffmpeg -i <the same stream> -f null -`, all in the same
# run.
#
# Usage: bench/app/latency_figures.sh [seconds per transport and round, default 15] [rounds, default 3]
# Environment: HALVANE_BUILD_DIR (default build), HALVANE_BENCH_PORT (default 52731),
#              HALVANE_SENDER_PRIORITY (default idle), HALVANE_BENCH_KEEP (1 keeps the per-frame files
#              and names their folder).
#
# Sender and receiver share the machine, so both stamp CLOCK_MONOTONIC and the parts are read
# directly from the receiver's per-frame timing file (--frame-timing) joined with the sender's
# (--frame-log) without a clock offset; the sender's own report (offset-corrected through
# heartbeats) is printed beside them as a cross-check. The receiver's path starts when the sender
# hands the frame to its socket: what comes before is the sender's.
#
# The sender's encoder would otherwise compete with the receiver for this machine's cores as it
# never does from its own machine, so by default it runs under SCHED_IDLE: it gets only the time the
# receiver leaves, and a receiver thread that wakes takes the core from it at once, where at any
# nice value the running sender may first finish its time slice.
# HALVANE_SENDER_PRIORITY=N runs it at nice N instead (0 shares the cores evenly).
#
# CPU per frame is given twice: for the whole process, and for the stream alone (the receiver's
# CPU while frames flow; ffmpeg's less a run that stops after the first frame, which carries its
# start-up, probing and exit).
#
# This machine's speed moves by a third from one minute to the next, so the transports take turns
# for several rounds, each with its own references, and the summary gives every round's figures
# and their median.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${HALVANE_BUILD_DIR:-$root/build}
seconds=${1:-15}
rounds=${2:-3}
port=${HALVANE_BENCH_PORT:-52731}
sender_priority=${HALVANE_SENDER_PRIORITY:-idle}
if [ "$sender_priority" = idle ]; then
  sender_scheduling=(chrt --idle 0)
else
  sender_scheduling=(nice -n "$sender_priority")
fi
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
  if [ "${HALVANE_BENCH_KEEP:-0}" = 1 ]; then
    echo "per-frame files kept in $work"
  else
    rm -rf "$work"
  fi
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
  local transport=$1 round=$2
  local dir="$work/$transport-$round"
  mkdir -p "$dir"
  "$receiver" --headless --port "$port" --no-advertise --no-sleep-prevention --status-interval 0 \
    --frame-timing "$dir/timing.csv" > "$dir/receiver.log" 2>&1 &
  receiver_pid=$!
  for _ in $(seq 1 500); do
    grep -q "State: listening" "$dir/receiver.log" && break
    sleep 0.02
  done
  grep -q "State: listening" "$dir/receiver.log" || { cat "$dir/receiver.log" >&2; exit 1; }

  local receiver_cpu_before
  receiver_cpu_before=$(process_cpu_seconds "$receiver_pid")
  "${sender_scheduling[@]}" "$sender" --port "$port" --transport "$transport" --size 1920x1080 --fps 60 --bitrate 20M \
    --keyint 600 --duration "$seconds" --no-audio --no-cursor --report "$dir/report.json" --frame-log "$dir/sent.csv" \
    --save-stream "$dir/stream.h264" \
    > "$dir/sender.log" 2>&1
  # The receiver's last frames are drawn within a frame time of the sender's end.
  sleep 0.3
  local receiver_cpu receiver_stream_cpu
  receiver_cpu=$(process_cpu_seconds "$receiver_pid")
  receiver_stream_cpu=$(awk -v a="$receiver_cpu" -v b="$receiver_cpu_before" 'BEGIN { print a - b }')
  kill -TERM "$receiver_pid"
  wait "$receiver_pid" || true
  receiver_pid=

  local frames
  frames=$(($(wc -l < "$dir/timing.csv") - 1))
  echo "== $transport, round $round: $frames frames drawn of $(grep -o '"framesSent": [0-9]*' "$dir/report.json" | grep -o '[0-9]*$') sent"
  local csv="$dir/joined.csv"
  # Columns: 1 index, 2 capture, 3 encode complete, 4 arrival, 5 decode start, 6 decode end, 7 store,
  # 8 payload bytes, 9 handed to the sender's socket.
  awk -F, 'NR == FNR { if (FNR > 1) sent[$1] = $2; next }
           FNR > 1 && ($1 in sent) { print $0 "," sent[$1] }' "$dir/sent.csv" "$dir/timing.csv" > "$csv"
  printf "  %-34s %10s %10s\n" "part (ms)" "p50" "p99"
  local line
  part() { # label, awk expression over the columns
    line=$(awk -F, "{ print $2 }" "$csv" | percentiles)
    printf "  %-34s %10s %10s\n" "$1" $line
  }
  part "capture-to-store (total)" '$7 - $2'
  part "  encode (sender)" '$3 - $2'
  part "  hand-off (sender, encoded -> sent)" '$9 - $3'
  part "  transfer (sent -> arrival)" '$4 - $9'
  part "  queueing (arrival -> decode)" '$5 - $4'
  part "  decode" '$6 - $5'
  part "  store" '$7 - $6'
  part "receiver path (sent -> store)" '$7 - $9'

  local path_p99 decode_p99
  path_p99=$(awk -F, '{ print $7 - $9 }' "$csv" | percentiles | awk '{ print $2 }')
  decode_p99=$(awk -F, '{ print $6 - $5 }' "$csv" | percentiles | awk '{ print $2 }')
  # Two references: back to back (caches warm from the frame before) and at the stream's 60 frames a
  # second (each frame after an idle gap, as in the receiver).
  "$bare_decode" "$dir/stream.h264" 1920 1080 > "$dir/bare.txt"
  "$bare_decode" "$dir/stream.h264" 1920 1080 60 > "$dir/bare_paced.txt"
  local reference label bare_p99 bare_p99_back_to_back=
  for reference in bare bare_paced; do
    label="bare decode, same frames"
    [ "$reference" = bare_paced ] && label="bare decode, same frames at 60/s"
    line=$(grep -v '^#' "$dir/$reference.txt" | awk '{ print $2 }' | percentiles)
    printf "  %-34s %10s %10s\n" "$label" $line
    bare_p99=$(echo "$line" | awk '{ print $2 }')
    [ "$reference" = bare ] && bare_p99_back_to_back=$bare_p99
    awk -v path="$path_p99" -v bare="$bare_p99" -v decode="$decode_p99" -v label="$label" 'BEGIN {
      printf "    p99 receiver path - p99 %s: %.3f ms (target <= 1 ms); in-session decode p99 / its p99: %.2f\n",
        label, path - bare, decode / bare }'
  done
  echo "  sender report (clock-offset corrected): $(tr -d '\n ' < "$dir/report.json" | grep -o '"latencyMilliseconds":{[^}]*}')"

  local ffmpeg_cpu ffmpeg_first_frame_cpu stream_frames
  stream_frames=$(grep '^# frames' "$dir/bare.txt" | awk '{ print $3 }')
  ffmpeg_cpu=$(ffmpeg_cpu_seconds -i "$dir/stream.h264" -f null -)
  ffmpeg_first_frame_cpu=$(ffmpeg_cpu_seconds -i "$dir/stream.h264" -frames:v 1 -f null -)
  awk -v receiver="$receiver_cpu" -v receiver_stream="$receiver_stream_cpu" -v frames="$frames" \
    -v ffmpeg="$ffmpeg_cpu" -v ffmpeg_first="$ffmpeg_first_frame_cpu" -v stream_frames="$stream_frames" \
    -v summary="$work/summary.txt" -v transport="$transport" -v round="$round" \
    -v path="$path_p99" -v bare="$bare_p99_back_to_back" -v bare_paced="$bare_p99" 'BEGIN {
    r = receiver / frames; f = ffmpeg / stream_frames
    printf "  CPU per frame, whole process: halvane --headless %.3f ms (%.2f s / %d frames), ffmpeg -f null %.3f ms (%.2f s / %d frames), ratio %.2f (target <= 1.1)\n",
      r * 1e3, receiver, frames, f * 1e3, ffmpeg, stream_frames, r / f
    rs = receiver_stream / frames; fs = (ffmpeg - ffmpeg_first) / (stream_frames - 1)
    printf "  CPU per frame, stream alone:  halvane --headless %.3f ms (%.2f s), ffmpeg -f null %.3f ms (%.2f s - %.2f s for one frame), ratio %.2f\n",
      rs * 1e3, receiver_stream, fs * 1e3, ffmpeg, ffmpeg_first, rs / fs
    printf "%s %d %.3f %.3f %.2f %.2f\n", transport, round, path - bare, path - bare_paced, r / f, rs / fs >> summary }'
  grep -h '^# frames' "$dir/bare.txt" "$dir/bare_paced.txt" | awk '{ printf "%s %s\n", $7, $3 }' |
    paste -s -d ' ' | awk -v receiver_stream="$receiver_stream_cpu" -v frames="$frames" '{
    printf "  CPU per frame, decoder alone:  back to back %.3f ms, at 60/s %.3f ms; halvane stream alone / at 60/s: %.2f\n",
      $1 / $2 * 1e3, $3 / $4 * 1e3, (receiver_stream / frames) / ($3 / $4) }'
}

# CPU seconds (user + system) of one ffmpeg run with the given arguments.
ffmpeg_cpu_seconds() {
  local times
  times=$( { TIMEFORMAT='%U %S'; time ffmpeg -nostdin -hide_banner -loglevel error "$@" ; } 2>&1 | tail -1)
  echo "$times" | awk '{ print $1 + $2 }'
}

echo "1080p60 H.264, 20 Mbit/s, ${seconds} s per transport, $rounds rounds, loopback port $port, $(nproc) cores, sender's priority: $sender_priority"
for round in $(seq 1 "$rounds"); do
  run_transport tcp "$round"
  run_transport udp "$round"
done

median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo "== summary over $rounds rounds (each round's figures, then their median)"
printf "  %-5s %-48s %s\n" "" "figure" "rounds -> median"
for transport in tcp udp; do
  column=3
  for figure in "p99 receiver path - p99 bare decode (ms, <= 1)" \
                "p99 receiver path - p99 bare decode at 60/s (ms)" \
                "CPU per frame / ffmpeg, whole process (<= 1.1)" \
                "CPU per frame / ffmpeg, stream alone"; do
    values=$(awk -v t="$transport" -v c="$column" '$1 == t { print $c }' "$work/summary.txt")
    printf "  %-5s %-48s %s -> %s\n" "$transport" "$figure" "$(echo $values)" "$(echo "$values" | tr ' ' '\n' | median)"
    column=$((column + 1))
  done
done
