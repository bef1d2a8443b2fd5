#!/usr/bin/env bash
# Times the backup of a running PostgreSQL cluster of about 1 GiB (pgbench scale 70, four clients
# writing throughout) as the server's pgsql: our folder and archive backups, which take it through the
# cluster's own pg_basebackup, against pg_basebackup alone; and, for the choice between pg_basebackup and
# the low-level backup API (which would copy or hard-link the files itself), our plain copy of the same
# folder and `cp -al` of it (what linking every file would cost at best). Each figure is the best of
# PGSQL_BENCH_RUNS (default 2) runs; the machine's load is printed beside them.
#   bench/pgsql.sh [work-folder]     default: /tmp/varn-pgsql-bench (the cluster runs as nobody, who
#                                    must reach it)
# Needs PostgreSQL 15 (scripts/setup). The cluster is built once and kept; it is stopped at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=$repo/build/pgsql-bench
work=${1:-/tmp/varn-pgsql-bench}
runs=${PGSQL_BENCH_RUNS:-2}
bin=${VARN_PG_BIN:-/usr/lib/postgresql/15/bin}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target engine_bench >/dev/null
driver=$build/engine_bench

docs=$work/docs
server="$docs/Lumarik/Varn SC/Server"
pgsql=$server/pgsql
socket=$work/socket
out=$work/out
mkdir -p "$server" "$out" "$socket"
chmod 0711 "$work" "$docs" "$docs/Lumarik" "$docs/Lumarik/Varn SC" "$server"

as_cluster_user() {
    if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; else "$@"; fi
}
[ "$(id -u)" -eq 0 ] && chown 65534:65534 "$socket"
port=54329
client=(-h "$socket" -p "$port" -U postgres)

if [ ! -f "$work/cluster.done" ]; then
    echo "building the reference cluster in $pgsql"
    rm -rf "$pgsql" && mkdir -p "$pgsql"
    [ "$(id -u)" -eq 0 ] && chown 65534:65534 "$pgsql"
    chmod 0700 "$pgsql"
    (cd / && as_cluster_user "$bin/initdb" -D "$pgsql" -U postgres --auth=trust -E UTF8 --locale=C >/dev/null)
fi
(cd / && as_cluster_user "$bin/pg_ctl" start -D "$pgsql" -l "$socket/server.log" -w \
    -o "-p $port -k $socket -c listen_addresses=''" >/dev/null)
stop_all() {
    [ -n "${load_pid:-}" ] && kill "$load_pid" 2>/dev/null || true
    (cd / && as_cluster_user "$bin/pg_ctl" stop -D "$pgsql" -m fast -w >/dev/null) || true
}
trap stop_all EXIT
if [ ! -f "$work/cluster.done" ]; then
    "$bin/pgbench" "${client[@]}" -i -q -s 70 postgres >/dev/null 2>&1
    /usr/bin/python3 - "$server/VarnServerDB.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE Project (ProjectGUID TEXT, Name TEXT)")
db.commit()
PY
    mkdir -p "$server/projects"
    touch "$work/cluster.done"
fi

cat >"$work/registry.ini" <<INI
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]
Common Documents=$docs
INI
export VARN_REGISTRY_FILE=$work/registry.ini
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

"$bin/pgbench" "${client[@]}" -n -c 4 -j 4 -T 36000 postgres >/dev/null 2>&1 &
load_pid=$!
sleep 2

# Best wall time of $runs runs of a command, in seconds; $clean runs after each.
best() {
    local clean=$1
    shift
    local best_time="" start end t
    for _ in $(seq "$runs"); do
        sync
        start=$(date +%s.%N)
        "$@" >"$work/last.out" 2>&1 || { cat "$work/last.out" >&2; return 1; }
        end=$(date +%s.%N)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
        if [ -z "$best_time" ] || awk -v a="$t" -v b="$best_time" 'BEGIN { exit !(a < b) }'; then best_time=$t; fi
        eval "$clean"
    done
    echo "$best_time"
}
backup_to() { printf '[BackupAndRestoreOption]\nBackupType=%s\n' "$1" >"$server/serverconfig.ini"; "$driver" backup "$out/$(date +%Y-%m-%d-%H-%M-%S).bak"; }

size=$(du -sh "$pgsql" | cut -f1)
t_alone=$(best 'rm -rf "$out/alone"' "$bin/pg_basebackup" "${client[@]}" -D "$out/alone" -X stream -c fast -Fp --no-password)
# A folder backup taken through the protocol holds pg_basebackup's backup_manifest; a fallback would not.
proven='ls "$out"/*.bak/pgsql/backup_manifest >/dev/null 2>&1 || echo "NOTE: pgsql was not taken through pg_basebackup" >&2'
t_folder=$(best "$proven; "'rm -rf "$out"/*.bak; sleep 1' backup_to 2)
t_archive=$(best 'rm -rf "$out"/*.bak; sleep 1' backup_to 1)
t_copy=$(best 'rm -rf "$out/copy"' "$driver" tree "$server" "$out/copy" plain)
t_link=$(best 'rm -rf "$out/linked"' cp -al "$pgsql" "$out/linked")

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; pgsql $size, pgbench writing with 4 clients"
printf '%-58s %8s s\n' \
    "pg_basebackup alone (-X stream -c fast -Fp)" "$t_alone" \
    "folder backup (pgsql through pg_basebackup, with hashes)" "$t_folder" \
    "archive backup (pgsql through pg_basebackup)" "$t_archive" \
    "plain copy of the folder items by our tree copy" "$t_copy" \
    "cp -al of pgsql (linking every file, the best case)" "$t_link"
