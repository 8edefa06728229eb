#!/usr/bin/env bash
# Whole-process load scenario for outgoing streaming: velloran -headless with N slots on
# "GEN:tone", each recording MP3 files and streaming MP3 (128 kbit/s) to a private Icecast2 on
# loopback, for N = 4, 16 (or the counts given as arguments), each run for DURATION seconds
# (default 60). Beside it, in the same run, N FFmpeg processes do the same two outputs (an MP3
# file and an MP3 Icecast source) from a generated tone in real time. Reports the CPU time per
# slot-hour (encoder programs included) and the ratio.
#
# Usage: bench/cast_bench.sh [path/to/velloran] [N ...]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
velloran="${1:-$(dirname "$0")/../build/src/velloran}"
shift || true
counts=("$@")
[[ ${#counts[@]} -eq 0 ]] && counts=(4 16)
duration="${DURATION:-60}"
password=benchpass
bench_setup cast-bench
start_icecast "$password" 3 '<clients>1000</clients><sources>1000</sources>
    <queue-size>524288</queue-size><client-timeout>30</client-timeout>
    <header-timeout>15</header-timeout><source-timeout>10</source-timeout>'
port=$icecast_port

run_velloran() {
  local n=$1 root="$work/velloran-$1"
  mkdir -p "$root"
  {
    ini_head "$n"
    for ((i = 0; i < n; i++)); do
      printf '[Slot%d]\nSource=Soundcard\nDevice=GEN:tone\nFormat=mp3\nBitrate=128\n' "$i"
      printf 'SampleRate=44100\nCleanupDaysEnabled=off\nCleanupSpaceEnabled=off\n'
      printf 'Folder=%s/slot%d\n' "$root" "$i"
      printf 'StreamingEnabled=on\nStreamingHost=127.0.0.1\nStreamingPort=%d\n' "$port"
      printf 'StreamingMountPoint=/v%d-%d.mp3\nStreamingPassword=%s\n' "$n" "$i" "$password"
    done
  } > "$root/Velloran.ini"
  cpu_seconds timeout -s TERM "$duration" "$velloran" -headless -rootfolder "$root"
}

run_ffmpeg() {
  local n=$1 dir="$work/ffmpeg-$1"
  mkdir -p "$dir"
  cat > "$work/ffmpeg-run.sh" <<SCRIPT
for ((i = 0; i < $n; i++)); do
  ffmpeg -nostdin -loglevel error -re -t $duration -f lavfi \
    -i sine=frequency=1000:sample_rate=44100 -ac 2 -c:a libmp3lame -b:a 128k -y "$dir/\$i.mp3" \
    -c:a libmp3lame -b:a 128k -f mp3 -content_type audio/mpeg \
    "icecast://source:$password@127.0.0.1:$port/f$n-\$i.mp3" &
done
wait
SCRIPT
  cpu_seconds bash "$work/ffmpeg-run.sh"
}

# Mounts of a run that the server saw a source on (a check that the streams really went out).
mounts_seen() {
  grep -o "at \"/$1-[0-9]*\.mp3\" exiting" "$work/error.log" 2>/dev/null | sort -u | wc -l
}

printf '%6s  %12s %14s %8s  %12s %14s %8s  %8s\n' N "velloran cpu" "cpu/slot-hour" streams \
  "ffmpeg cpu" "cpu/slot-hour" streams ratio
for n in "${counts[@]}"; do
  vcpu=$(run_velloran "$n")
  fcpu=$(run_ffmpeg "$n")
  vper=$(awk -v c="$vcpu" -v n="$n" -v d="$duration" 'BEGIN { printf "%.3f", c / n * 3600 / d }')
  fper=$(awk -v c="$fcpu" -v n="$n" -v d="$duration" 'BEGIN { printf "%.3f", c / n * 3600 / d }')
  ratio=$(awk -v a="$vcpu" -v b="$fcpu" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
  printf '%6d  %11.2fs %13.3fs %8d  %11.2fs %13.3fs %8d  %8s\n' "$n" "$vcpu" "$vper" \
    "$(mounts_seen "v$n")" "$fcpu" "$fper" "$(mounts_seen "f$n")" "$ratio"
done
echo "ratio: velloran CPU (with its lame processes) / FFmpeg CPU for the same two outputs."
