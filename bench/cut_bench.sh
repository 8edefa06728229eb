#!/usr/bin/env bash
# How exactly the files are cut under load: velloran -headless with N slots on "GEN:ramp"
# recording 1-minute WAV16 files, for N = 1, 32, 128 (or the counts given as arguments), each run
# for DURATION seconds (default 200, so that every slot closes at least two whole minutes). For
# every whole-minute file (not the first after the start, not the last) it reports how many frames
# it holds against the minute's 2 646 000, and what its record says: the measured capture time of
# its first frame against the named second, and whether the time the record says the file covers
# explains its length (a file that is cut early or late is truthful when its record says so):
# "unexplained" counts the files without a gap whose covered time and length differ by more than
# 1.5 ms, "miss ms" is the largest such difference, and "breaks" counts the joins where the ramp
# does not go on by exactly one frame (audio lost or written twice).
#
# Usage: bench/cut_bench.sh [path/to/velloran] [N ...]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
velloran="${1:-$(dirname "$0")/../build/src/velloran}"
shift || true
counts=("$@")
[[ ${#counts[@]} -eq 0 ]] && counts=(1 32 128)
duration="${DURATION:-200}"
bench_setup cut

run_velloran() {
  local n=$1 root="$work/velloran-$1"
  mkdir -p "$root"
  {
    printf '[General]\nSlotCount=%d\nAlarmSlotCount=0\nCloseConfirmation=off\n' "$n"
    printf '[Webserver]\nEnabled=off\n'
    for ((i = 0; i < n; i++)); do
      printf '[Slot%d]\nSource=Soundcard\nDevice=GEN:ramp\nFormat=wav16\nSampleRate=44100\n' "$i"
      printf 'TimeSlotLength=1\nFlatFilenames=on\nEncoderQueueLength=600000\n'
      printf 'CleanupDaysEnabled=off\nCleanupSpaceEnabled=off\nFolder=%s/slot%d\n' "$root" "$i"
    done
  } > "$root/Velloran.ini"
  timeout -s TERM "$duration" "$velloran" -headless -rootfolder "$root" > "$root/velloran.log" 2>&1 || true
}

# One line of figures for the run with n slots.
analyse() {
  python3 - "$work/velloran-$1" "$1" <<'PY'
import datetime, glob, os, sqlite3, sys

root, n = sys.argv[1], int(sys.argv[2])

def stamp(text):
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S.%f" if "." in text
                                      else "%Y-%m-%d %H:%M:%S")

def ramp_ends(path):
    # The first and the last ramp value of a WAV16 file (left channel), from its data chunk.
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(b"data") + 8
    end = len(data) - (len(data) - at) % 4
    first = int.from_bytes(data[at:at + 2], "little")
    last = int.from_bytes(data[end - 4:end - 2], "little")
    return first, last

errors, offsets, misses, unexplained, gapped, breaks = [], [], [], 0, 0, 0
for db in sorted(glob.glob(os.path.join(root, "slot*", "Velloran.db"))):
    con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
    rows = con.execute("SELECT r.filename, c.firstsample, c.endsample, c.frames, c.samplerate, "
                       "c.gaps FROM recordings r JOIN continuity c ON c.recording = r.id "
                       "ORDER BY r.id").fetchall()
    con.close()
    folder = os.path.dirname(db)
    ends = [ramp_ends(os.path.join(folder, row[0])) for row in rows]
    # Every join: the ramp goes on by exactly one from the last frame of a file to the first of
    # the next (nothing lost, nothing twice).
    for (_, last), (first, _) in zip(ends, ends[1:]):
        breaks += (last + 1) % 65536 != first
    for filename, first, end, frames, rate, gaps in rows[1:-1]:
        named = datetime.datetime.strptime(os.path.basename(filename)[:19], "%Y-%m-%d-%H-%M-%S")
        errors.append(frames - 60 * rate)
        offsets.append((stamp(first) - named).total_seconds() * 1000)
        miss = (stamp(end) - stamp(first)).total_seconds() - frames / rate
        misses.append(abs(miss) * 1000)
        if gaps:
            gapped += 1
        elif abs(miss) > 0.0015:
            unexplained += 1

if not errors:
    print(f"{n:>5}  no whole-minute files")
    sys.exit()
exact = sum(1 for e in errors if e == 0)
within = sum(1 for e in errors if abs(e) <= 44)
print(f"{n:>5} {len(errors):>7} {exact:>7} {within:>9} {min(errors):>+8} {max(errors):>+8} "
      f"{min(offsets):>+9.1f} {max(offsets):>+9.1f} {gapped:>7} {unexplained:>12} "
      f"{max(misses):>8.1f} {breaks:>7}")
PY
}

echo "cut errors: frames of each whole-minute file minus 2646000 (44.1 kHz), and the record's"
echo "first sample minus the named second, over all slots; ${duration}s per run"
printf '%5s %7s %7s %9s %8s %8s %9s %9s %7s %12s %8s %7s\n' slots files exact "<=1ms" "min" "max" \
  "min ms" "max ms" gapped unexplained "miss ms" breaks
for n in "${counts[@]}"; do
  run_velloran "$n"
  analyse "$n"
done
