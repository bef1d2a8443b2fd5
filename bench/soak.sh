#!/usr/bin/env bash
# Runs the real program for many simulated days on a small sample server, its clock sped up by
# libfaketime, with a private system bus on which a stand-in for systemd reports the web service as
# running. Prints the backups made per simulated day, the backups kept by retention, and the program's
# resident memory and open descriptors at the start and at the end.
#
#   bench/soak.sh [work-folder]       environment: SOAK_DAYS (60), SOAK_SPEED (2880), SOAK_KEEP_DAYS (20)
#
# Not part of scripts/test. Goal: exactly one backup per planned day, retention holding its window,
# flat memory and descriptors.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
days=${SOAK_DAYS:-60}
speed=${SOAK_SPEED:-2880}
keep_days=${SOAK_KEEP_DAYS:-20}
start_moment="2024-01-01 12:00:00"

build="$repo/build/soak"
mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARN_BUILD_TESTS=OFF \
    >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j4 >"$build/build.log" 2>&1 || { tail -n 30 "$build/build.log"; exit 1; }
program="$build/VarnServerAutoBackup"

run=${1:-$(mktemp -d /tmp/varn-soak-XXXXXX)}
mkdir -p "$run"
run=$(cd "$run" && pwd)
rm -rf "$run/soak"
run="$run/soak"
docs="$run/Public Documents"
server="$docs/Lumarik/Varn SC/Server"
backups="$run/backups"
mkdir -p "$server/Log" "$server/projects" "$server/ocr" "$server/report" "$server/etender" "$server/pgsql" \
    "$run/tmp" "$run/config" "$run/runtime" "$run/bus"
chmod 700 "$run/runtime"

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

guid="{6F9619FF-8B86-D011-B42D-00C04FC964FF}"
printf 'project data\n' >"$server/projects/${guid}Bridge.Varn"
printf 'scanned\n' >"$server/ocr/scan.txt"
printf 'summary\n' >"$server/report/summary.txt"
printf '<offer/>\n' >"$server/etender/offer.xml"
head -c 32768 /dev/urandom >"$server/pgsql/base.dat"
sqlite3 "$server/VarnServerDB.db" "CREATE TABLE Project (ProjectGUID TEXT PRIMARY KEY); INSERT INTO Project VALUES ('$guid');"
cat >"$server/serverconfig.ini" <<INI
[BackUpParameters]
backuppath=$backups
backuptime=23:00
backupdays=$keep_days
INI
registry="$run/registry.ini"
cat >"$registry" <<INI
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]
Common Documents=$docs
INI

sed "s|@LISTEN@|unix:path=$run/bus/system_bus_socket|" tests/support/private-system-bus.conf >"$run/bus/system.conf"
dbus-daemon --config-file="$run/bus/system.conf" --nofork --print-address=1 >"$run/bus/address" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do grep -q . "$run/bus/address" && break; sleep 0.2; done
bus_address=$(head -n 1 "$run/bus/address")
printf 'VarnTomcat.service=active\n' >"$run/bus/units"
/usr/bin/python3 tests/support/fake_systemd.py --address "$bus_address" --state-file "$run/bus/units" \
    >"$run/bus/systemd.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q '^ready$' "$run/bus/systemd.out" && break; sleep 0.2; done

faketime_lib=""
for candidate in /usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1; do
    [ -e "$candidate" ] && faketime_lib=$candidate && break
done
[ -n "$faketime_lib" ] || { echo "libfaketime is missing"; exit 1; }

env VARN_REGISTRY_FILE="$registry" TMPDIR="$run/tmp" VARN_LOCK_FILE="$run/instance.lock" \
    XDG_CONFIG_HOME="$run/config" XDG_RUNTIME_DIR="$run/runtime" DBUS_SYSTEM_BUS_ADDRESS="$bus_address" \
    QT_QPA_PLATFORM=offscreen LD_PRELOAD="$faketime_lib" FAKETIME="@$start_moment x$speed" \
    FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_NO_CACHE=1 \
    "$program" >"$run/program.out" 2>"$run/program.err" &
program_pid=$!
pids+=("$program_pid")

rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$program_pid/status"; }
fds() { ls "/proc/$program_pid/fd" | wc -l; }
sleep 2
rss_start=$(rss)
fds_start=$(fds)

real_seconds=$(( days * 86400 / speed + 1 ))
echo "soak: $days simulated days from $start_moment at x$speed (about $real_seconds s), backups kept $keep_days days"
max_kept=0
began=$SECONDS
end=$((began + real_seconds))
# Every ten simulated days: memory, descriptors and the backups kept, to tell growth from a plateau.
sample_every=$(( 10 * 86400 / speed ))
next_sample=$((began + sample_every))
while [ "$SECONDS" -lt "$end" ]; do
    kill -0 "$program_pid" 2>/dev/null || { echo "the program ended"; cat "$run/program.err"; exit 1; }
    kept=$( (find "$backups" -mindepth 1 -maxdepth 1 -name '*.bak' 2>/dev/null || true) | wc -l)
    if [ "$kept" -gt "$max_kept" ]; then max_kept=$kept; fi
    if [ "$SECONDS" -ge "$next_sample" ]; then
        echo "  day $(( (SECONDS - began) * speed / 86400 )): RSS $(rss), descriptors $(fds), backups kept $kept"
        next_sample=$((next_sample + sample_every))
    fi
    sleep 5
done
rss_end=$(rss)
fds_end=$(fds)

record="$server/backupInfo.log"
touch "$record"
mkdir -p "$backups"
echo "=== successes per simulated day (backupInfo.log), days with other than one:"
cut -c1-10 "$record" | sort | uniq -c | awk '$1 != 1 {print "  " $2 ": " $1}'
made_days=$(cut -c1-10 "$record" | sort -u | wc -l)
echo "days with a backup: $made_days, successes: $(wc -l <"$record"), first $(head -n 1 "$record"), last $(tail -n 1 "$record")"
echo "=== backups begun per planned day (from the log's backup names), days with other than one:"
grep -o 'remove folder:[^ ]*\|remove file:[^ ]*' "$server/Log/AutoBackupLog${start_moment:0:10}.log" |
    sed 's|.*/||' >"$run/removed.txt" || true
(cat "$run/removed.txt"; ls "$backups") | cut -c1-10 | sort | uniq -c |
    awk '$1 != 1 {print "  " $2 ": " $1}'
echo "days with a backup begun: $( (cat "$run/removed.txt"; ls "$backups") | cut -c1-10 | sort -u | wc -l)"
echo "backups kept now: $(ls "$backups" | wc -l) (most seen at once: $max_kept), oldest $(ls "$backups" | head -n 1), newest $(ls "$backups" | tail -n 1)"
log="$server/Log/AutoBackupLog${start_moment:0:10}.log"
echo "log lines: plan backup $(grep -c 'plan backup' "$log"), failures $(grep -c 'Backup failed\|backupResult:0' "$log"), removals $(grep -c 'remove file:\|remove folder:' "$log")"
echo "stderr lines: $(wc -l <"$run/program.err")"
echo "RSS: start $rss_start, end $rss_end; open descriptors: start $fds_start, end $fds_end"
