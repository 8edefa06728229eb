#!/usr/bin/env bash
# Recordings web service load scenario, while 32 generator slots record (WAV, real time):
#   (1) /ws/slots, (2) /ws/slots/0/calendarevents for one week out of a recordings table of
#       100 000 rows and (3) /metrics (every slot's state and counters): requests per second
#       and 99th-percentile latency under 200 concurrent clients that open a new connection for
#       every request (wrk with "Connection: close"), each beside nginx serving the very same
#       answer bytes as a static file in the same run;
#   (4) /ws/slots over HTTPS (the same answer, a TLS handshake for every request, ECDSA P-256
#       certificate made here), beside nginx serving the same bytes with the same certificate;
#   (5) a large range download (the second half of a 512 MiB recording): throughput of curl
#       reading it from the web service, from nginx and from the disk (file://), same file, same
#       client, best of three runs each.
#
# Usage: bench/web_service_bench.sh [path/to/web_service_bench_server]
#   DURATION=seconds (10), CONNECTIONS (200), SLOTS (32), ROWS (100000), BIG_MIB (512),
#   REPEAT=rounds of the three pairs (3)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
server="${1:-$(dirname "$0")/../build/bench/web_service_bench_server}"
duration="${DURATION:-10}"
connections="${CONNECTIONS:-200}"
slots="${SLOTS:-32}"
rows="${ROWS:-100000}"
big_mib="${BIG_MIB:-512}"
repeat="${REPEAT:-3}"
bench_setup wsbench
chmod 755 "$work"  # nginx's worker processes read the files as another user

ours=$(free_port)
ours_tls=$(free_port)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  2> /dev/null
"$server" "$ours" "$work" "$slots" "$rows" "$big_mib" "$work/cert.pem" "$work/key.pem" \
  "$ours_tls" > "$work/server.out" 2> "$work/server.err" &
pids+=($!)
for _ in $(seq 600); do grep -q '^ready' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
read -r _ _ big_id big_path _ < "$work/server.out" || { cat "$work/server.err" >&2; exit 1; }
[[ -n "${big_id:-}" ]] || { echo "the bench server did not start" >&2; exit 1; }
sleep 2  # every slot has its first file open

# nginx serves the same bytes: the answers as static files, the large recording by a link.
calendar="/ws/slots/0/calendarevents?start=2015-06-01T00:00:00Z&end=2015-06-08T00:00:00Z"
mkdir -p "$work/www" "$work/nginx/logs"
curl -sf "http://127.0.0.1:$ours/ws/slots" -o "$work/www/slots.json"
curl -sf "http://127.0.0.1:$ours$calendar" -o "$work/www/calendar.json"
curl -sf "http://127.0.0.1:$ours/metrics" -o "$work/www/metrics.txt"
ln -s "$big_path" "$work/www/large.wav"
events=$(grep -o '"id"' "$work/www/calendar.json" | wc -l)
peer=$(free_port)
peer_tls=$(free_port)
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { application/json json; audio/wav wav; text/plain txt; }
  server {
    listen 127.0.0.1:$peer;
    root $work/www;
  }
  server {
    listen 127.0.0.1:$peer_tls ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/www;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
wait_port "$peer"

# A 30 s time-out: a request that waits long is measured, not dropped and sent again (an
# abandoned request still costs the server its work).
wrk_options=(--timeout 30s)

# Each pair (ours, then nginx) runs $repeat times in turn, so that a slower stretch of a shared
# machine falls on both; each round's figures are printed, then the median of each column.
echo "$slots slots recording; recordings table of $rows rows; calendar week: $events events"
printf '%-38s %12s %10s  %s\n' scenario "requests/s" "p99 ms" "errors"
keys=(a b c d e f g h)
declare -A label_of=(
  [a]="velloran /ws/slots" [b]="nginx, same bytes (static file)"
  [c]="velloran calendarevents (1 week)" [d]="nginx, same bytes (static file)"
  [e]="velloran /metrics" [f]="nginx, same bytes (static file)"
  [g]="velloran /ws/slots, HTTPS" [h]="nginx, same bytes, HTTPS")
declare -A url_of=(
  [a]="http://127.0.0.1:$ours/ws/slots" [b]="http://127.0.0.1:$peer/slots.json"
  [c]="http://127.0.0.1:$ours$calendar" [d]="http://127.0.0.1:$peer/calendar.json"
  [e]="http://127.0.0.1:$ours/metrics" [f]="http://127.0.0.1:$peer/metrics.txt"
  [g]="https://127.0.0.1:$ours_tls/ws/slots" [h]="https://127.0.0.1:$peer_tls/slots.json")
declare -A rps_of p99_of
median() { tr ' ' '\n' <<< "$1" | grep . | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
for round in $(seq "$repeat"); do
  for key in "${keys[@]}"; do
    read -r rps p99 err < <(run_wrk "${url_of[$key]}")
    printf '%-38s %12s %10s  %s\n' "${label_of[$key]}" "$rps" "$p99" "$err"
    rps_of[$key]+="$rps "
    p99_of[$key]+="$p99 "
  done
done
echo "median of $repeat rounds:"
declare -A median_rps
for key in "${keys[@]}"; do
  median_rps[$key]=$(median "${rps_of[$key]}")
  printf '%-38s %12s %10s\n' "${label_of[$key]}" "${median_rps[$key]}" "$(median "${p99_of[$key]}")"
done
awk -v a="${median_rps[a]}" -v b="${median_rps[b]}" -v c="${median_rps[c]}" \
    -v d="${median_rps[d]}" -v e="${median_rps[e]}" -v f="${median_rps[f]}" \
    -v g="${median_rps[g]}" -v h="${median_rps[h]}" 'BEGIN {
  if (b > 0 && d > 0 && f > 0 && h > 0)
    printf "ratio velloran/nginx (requests/s): slots %.3f, calendar %.3f, metrics %.3f, " \
           "slots over HTTPS %.3f\n", a / b, c / d, e / f, g / h }'

# The second half of the file: a player that jumps into a long recording.
size=$(stat -c %s "$big_path")
first=$((size / 2))
speed() {  # best bytes/s of three runs
  local best=0 s
  for _ in 1 2 3; do
    s=$(curl -sf -r "$first-" -o /dev/null -w '%{speed_download}' "$1")
    best=$(awk -v a="$best" -v b="$s" 'BEGIN { print (b > a ? b : a) }')
  done
  echo "$best"
}
cat "$big_path" > /dev/null  # in the page cache for every reader alike
v=$(speed "http://127.0.0.1:$ours/ws/slots/0/getfile/$big_id/large.wav")
n=$(speed "http://127.0.0.1:$peer/large.wav")
f=$(speed "file://$big_path")
mib=$(( (size - first) / 1048576 ))
printf '%-38s %12s\n' "range download of $mib MiB" "MiB/s"
awk -v v="$v" -v n="$n" -v f="$f" 'BEGIN {
  printf "%-38s %12.0f\n%-38s %12.0f\n%-38s %12.0f\n", "velloran getfile (206)", v / 1048576,
         "nginx (206)", n / 1048576, "curl file:// (disk, page cache)", f / 1048576
  if (n > 0 && f > 0) printf "ratio velloran/nginx %.2f, velloran/disk %.2f\n", v / n, v / f }'

kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
cat "$work/server.err"
