#!/usr/bin/env bash
# Stream input load scenario: a private Icecast2 server on loopback carries a 128 kbit/s MP3
# stream (pink noise, fed by `ffmpeg -re` as source client). In the same run, velloran -headless
# records it with N stream slots and N `ffmpeg -i URL` processes record it too, once to WAV
# (16-bit) and once to MP3 (128 kbit/s joint stereo; velloran through the lame program, FFmpeg
# through libmp3lame). Reports the CPU time per stream-hour of audio each side recorded, and the
# ratio velloran / FFmpeg.
#
# The audio each side recorded is taken from the sizes of its files (WAV: 176400 bytes a second;
# MP3: 16000), so a server's start-up burst or a slow start counts for what it delivered.
#
# Usage: bench/stream_bench.sh [path/to/velloran] [N]     (DURATION seconds, default 60)
# Needs icecast2, ffmpeg and lame; icecast2 run as root drops to nobody by its change-owner
# setting.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
velloran="$(realpath "${1:-$(dirname "$0")/../build/src/velloran}")"
n="${2:-4}"
duration="${DURATION:-60}"
bench_setup stream-bench
start_icecast bench 2 "<clients>$((4 * n + 10))</clients><sources>2</sources>
    <queue-size>1048576</queue-size><client-timeout>30</client-timeout>
    <header-timeout>15</header-timeout><source-timeout>10</source-timeout>
    <burst-on-connect>1</burst-on-connect><burst-size>65535</burst-size>"
port=$icecast_port
url="http://127.0.0.1:$port/bench.mp3"
ffmpeg -nostdin -loglevel error -re -f lavfi -i "anoisesrc=color=pink:amplitude=0.2:sample_rate=44100" \
  -ac 2 -c:a libmp3lame -b:a 128k -f mp3 -content_type audio/mpeg \
  "icecast://source:bench@127.0.0.1:$port/bench.mp3" > "$work/source.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  curl -sf "http://127.0.0.1:$port/status-json.xsl" | grep -q "/bench.mp3" && break
  sleep 0.1
done

# Seconds of audio in the files below a folder, from their sizes.
audio_seconds() {
  local dir=$1 rate=$2
  find "$dir" -type f \( -name '*.wav' -o -name '*.mp3' \) -printf '%s\n' |
    awk -v r="$rate" '{ s += $1 } END { printf "%.1f\n", s / r }'
}

run_velloran() {
  local format=$1 root="$work/velloran-$1"
  mkdir -p "$root"
  {
    ini_head "$n"
    for ((i = 0; i < n; i++)); do
      printf '[Slot%d]\nSource=Stream\nStreamURL=%s\nFormat=%s\n' "$i" "$url" "$format"
      printf 'Samplerate=44100\nBitrate=128\nMode=jointstereo\nCueSheet=off\n'
      printf 'CleanupDaysEnabled=off\nCleanupSpaceEnabled=off\nFolder=%s/slot%d\n' "$root" "$i"
    done
  } > "$root/Velloran.ini"
  cpu_seconds timeout -s TERM "$duration" "$velloran" -headless -rootfolder "$root"
}

run_ffmpeg() {
  local format=$1 dir="$work/ffmpeg-$1" codec
  mkdir -p "$dir"
  if [[ $format == mp3 ]]; then
    codec="-c:a libmp3lame -b:a 128k -joint_stereo 1 -f mp3"
  else
    codec="-c:a pcm_s16le -f wav"
  fi
  cat > "$work/ffmpeg-$format.sh" <<SCRIPT
for ((i = 0; i < $n; i++)); do
  timeout -s INT $duration ffmpeg -nostdin -loglevel error -i "$url" $codec -y \
    "$dir/\$i.${format/wav16/wav}" &
done
wait
SCRIPT
  cpu_seconds bash "$work/ffmpeg-$format.sh"
}

printf 'Stream %s, %d recordings per side, %d s\n' "$url" "$n" "$duration"
printf '%-6s  %12s %10s %16s  %12s %10s %16s  %7s\n' format "velloran cpu" "audio" \
  "cpu/stream-hour" "ffmpeg cpu" "audio" "cpu/stream-hour" ratio
for format in wav16 mp3; do
  rate=176400
  [[ $format == mp3 ]] && rate=16000
  # Both sides at once, listening to the same mount.
  run_velloran "$format" > "$work/cpu-velloran" &
  vpid=$!
  run_ffmpeg "$format" > "$work/cpu-ffmpeg" &
  fpid=$!
  wait "$vpid" "$fpid"
  vcpu=$(cat "$work/cpu-velloran")
  fcpu=$(cat "$work/cpu-ffmpeg")
  vaudio=$(audio_seconds "$work/velloran-$format" "$rate")
  faudio=$(audio_seconds "$work/ffmpeg-$format" "$rate")
  vper=$(awk -v c="$vcpu" -v a="$vaudio" 'BEGIN { if (a > 0) printf "%.2f", c * 3600 / a; else print "-" }')
  fper=$(awk -v c="$fcpu" -v a="$faudio" 'BEGIN { if (a > 0) printf "%.2f", c * 3600 / a; else print "-" }')
  ratio=$(awk -v v="$vper" -v f="$fper" 'BEGIN { if (f > 0 && v > 0) printf "%.2f", v / f; else print "-" }')
  printf '%-6s  %11.2fs %9.1fs %15ss  %11.2fs %9.1fs %15ss  %7s\n' "$format" "$vcpu" "$vaudio" \
    "$vper" "$fcpu" "$faudio" "$fper" "$ratio"
done
echo "audio: seconds recorded altogether; cpu/stream-hour: CPU seconds per hour of one stream."
echo "ratio: velloran / FFmpeg CPU for the same hour of stream."
