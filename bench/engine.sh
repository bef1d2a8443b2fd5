#!/usr/bin/env bash
# Times the backup engine against its peers on a reference server data folder of about 1 GiB, in three
# runs: the first backup, a second of the unchanged tree, a third after a tenth of the files were
# rewritten. Our folder backups against `cp -a` (and how much each grows the backup folder), our archive
# backups against `tar -I pigz` (and Info-ZIP's `zip -r`, level 6, for the first), `VarnBackupTool
# verify` of the first archive against `unzip -tq`. The three runs are made twice: with every core, and
# with the backup and its peers held to two cores (`taskset -c 0,1`, `pigz -p 2`), as on a small machine.
# Last, the peak memory of archiving 20 files of 1 GiB each (20 GiB of disk for a while;
# ENGINE_BENCH_BIG=0 leaves it out). The closing table gives every goal's figure from this one run.
# Beside each backup, the time its flushing took (part of its time), for the first folder backup the
# time that flushing each file on its own would take instead of one syncfs, and for the first backup
# of each kind its time when nothing is made durable: the whole cost of durability.
#   bench/engine.sh [work-folder]     default: build/engine-bench/work
# The reference tree is built once and kept in the work folder; backups are removed after each run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=$repo/build/engine-bench
work=${1:-$build/work}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target engine_bench VarnBackupTool >/dev/null
driver=$build/engine_bench
tool=$build/varn/VarnBackupTool

docs=$work/docs
server="$docs/Lumarik/Varn SC/Server"
registry=$work/registry.ini
out=$work/out
mkdir -p "$server" "$out"

# A server of many small files instead of the reference tree, with its own rows.
if [ -n "${ENGINE_BENCH_FILES:-}" ]; then
    scale=1
fi

if [ -z "${scale:-}" ] && [ ! -f "$work/tree.done" ]; then
    echo "building the reference tree in $server"
    /usr/bin/python3 - "$server" <<'PY'
import os, random, sqlite3, sys, uuid
root = sys.argv[1]
rng = random.Random(20240521)

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

def log_text(size):
    lines, total, n = [], 0, 0
    while total < size:
        line = ("2024-05-21 23:%02d:%02d INFO [worker-%d] request %d for /api/project/%d served in %d ms status %d\n"
                % (n // 60 % 60, n % 60, n % 8, rng.randrange(10**6), rng.randrange(5000), rng.randrange(900),
                   rng.choice((200, 200, 200, 304, 404, 500)))).encode()
        lines.append(line); total += len(line); n += 1
    return b"".join(lines)[:size]

def csv_text(size):
    rows, total = [b"id;project;item;quantity;unit;price;total\n"], 0
    while total < size:
        row = ("%d;P-%04d;%s;%d;%s;%.2f;%.2f\n" % (rng.randrange(10**7), rng.randrange(2000),
               rng.choice(("Beton C25/30", "Bewehrung BSt 500", "Schalung", "Estrich", "Putz", "Fliesen")),
               rng.randrange(1, 500), rng.choice(("m3", "t", "m2", "Stk")), rng.random() * 300,
               rng.random() * 90000)).encode()
        rows.append(row); total += len(row)
    return b"".join(rows)[:size]

# 25 random files of 8 MiB: the PostgreSQL data.
for i in range(25):
    write(os.path.join(root, "pgsql", "base", "16384", str(16400 + i)), os.urandom(8 << 20))
# 20 CSV-like text files of 10 MiB: reports.
for i in range(20):
    write(os.path.join(root, "report", "export", "costs-%02d.csv" % i), csv_text(10 << 20))
# 20,000 files of 1-64 KiB, half random, half log-like text, spread over projects, ocr, etender and logs.
guids = ["{%s}" % str(uuid.UUID(int=rng.getrandbits(128))).upper() for _ in range(500)]
for i in range(20000):
    size = rng.randrange(1024, 64 * 1024 + 1)
    text = i % 2 == 0
    data = log_text(size) if text else os.urandom(size)
    if i < 2000:
        name = os.path.join("projects", "%s%d.Varn" % (guids[i % len(guids)], i))
    elif i < 8000:
        name = os.path.join("ocr", "scan%03d" % (i % 300), "page%05d.%s" % (i, "txt" if text else "png"))
    elif i < 12000:
        name = os.path.join("etender", "tender%03d" % (i % 200), "doc%05d.%s" % (i, "xml" if text else "pdf"))
    else:
        name = os.path.join("report", "logs", "day%03d" % (i % 365), "run%05d.%s" % (i, "log" if text else "bin"))
    write(os.path.join(root, name), data)
db = sqlite3.connect(os.path.join(root, "VarnServerDB.db"))
db.execute("CREATE TABLE Project (ProjectGUID TEXT, Name TEXT)")
db.executemany("INSERT INTO Project VALUES (?, ?)", [(g, "project %d" % n) for n, g in enumerate(guids)])
db.commit()
db.close()
PY
    touch "$work/tree.done"
fi

cat >"$registry" <<INI
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]
Common Documents=$docs
INI
export VARN_REGISTRY_FILE=$registry
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
# bench/offsite.sh only needs the tree and the registry stand-in that points at it.
[ "${ENGINE_BENCH_TREE_ONLY:-0}" = 1 ] && exit 0
items=(projects ocr report etender pgsql VarnServerDB.db)

set_backup_type() {
    printf '[BackupAndRestoreOption]\nBackupType=%s\n' "$1" >"$server/serverconfig.ini"
}
# Wall time of a command in seconds, with the page cache warm and earlier writes on disk.
timed() {
    sync
    local start end
    start=$(date +%s.%N)
    "$@" >"$work/last.out"
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
# Like timed; peak_rss then tells the command's peak resident memory in MiB.
timed_rss() {
    sync
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -v -o "$work/time-v.txt" "$@" >"$work/last.out"
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
# The seconds the last engine_bench run spent flushing ("ok <total> flush <seconds>").
flushed() { awk '$3 == "flush" { print $4 }' "$work/last.out"; }
peak_rss() { awk -F: '/Maximum resident set size/ { printf "%d", $2 / 1024 }' "$work/time-v.txt"; }
# A backup name for the moment now that is not taken yet in the folder $1: the program names each
# backup by the moment it begins, and finds the earlier ones by those names.
backup_name() {
    local name
    while :; do
        name=$1/$(date +%Y-%m-%d-%H-%M-%S).bak
        [ -e "$name" ] || break
        sleep 1
    done
    echo "$name"
}
# Blocks used by a folder, each hard-linked file counted once (du counts an inode once per run).
kib() { du -sk "$1" | cut -f1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f%%", 100 * a / b }'; }

if [ -n "${scale:-}" ]; then
    . "$here/engine_scale.sh"
    exit 0
fi

echo "reference tree: $(du -sh --apparent-size "$server" | cut -f1), $(find "$server" -type f | wc -l) files, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
tar -cf - -C "$server" "${items[@]}" >/dev/null # warm the page cache
tree_kib=$(kib "$server")

rm -rf "$out"/*
folders=$out/folders archives=$out/archives
mkdir -p "$folders" "$archives"
declare -A t_cp t_cpsync t_folder grow t_pigz t_archive s_archive rss_archive check f_folder f_archive t_verify t_unzip

# Every program of a run goes through pin: nothing with every core, taskset with two; pigz is told
# the number of cores it has, as it would see them on a two-core machine.
pin=()
pigz=pigz

# One run: a folder backup and an archive backup of the tree as it is now, each beside the backups
# of the earlier runs, and the peers that copy or pack the whole tree each time. The first run also
# times verify of its archive against unzip -tq. $1 names the run: 1, 2, 3 with every core, 2c1, 2c2,
# 2c3 with two.
run() {
    local n=$1 before
    mkdir "$out/cp"
    t_cp[$n]=$(timed "${pin[@]}" cp -a "${items[@]/#/$server/}" "$out/cp/")
    rm -rf "$out/cp"
    # Our backup is on the disk when it ends; cp -a leaves its copy in the page cache. The fair peer
    # for a first backup flushes too.
    mkdir "$out/cp"
    t_cpsync[$n]=$(timed "${pin[@]}" bash -c 'cp -a "$@" && sync' cp-sync "${items[@]/#/$server/}" "$out/cp/")
    rm -rf "$out/cp"
    before=$(kib "$folders")
    set_backup_type 2
    t_folder[$n]=$(timed "${pin[@]}" "$driver" backup "$(backup_name "$folders")")
    f_folder[$n]=$(flushed)
    grow[$n]=$(($(kib "$folders") - before))

    t_pigz[$n]=$(cd "$server" && timed "${pin[@]}" tar -I "$pigz" -cf "$out/pigz.tar.gz" "${items[@]}")
    s_pigz=$(stat -c %s "$out/pigz.tar.gz")
    rm -f "$out/pigz.tar.gz"
    set_backup_type 1
    local archive
    archive=$(backup_name "$archives")
    t_archive[$n]=$(timed_rss "${pin[@]}" "$driver" backup "$archive")
    rss_archive[$n]=$(peak_rss)
    f_archive[$n]=$(flushed)
    s_archive[$n]=$(stat -c %s "$archive")
    unzip -tq "$archive" >/dev/null && check[$n]=ok || check[$n]=FAILED
    if [ "${n: -1}" = 1 ]; then
        t_unzip[$n]=$(timed "${pin[@]}" unzip -tq "$archive")
        t_verify[$n]=$(timed "${pin[@]}" "$tool" verify "$archive")
    fi
}

# Rewrites every tenth file of the tree (the project database aside) with new bytes of the same kind.
rewrite_tenth() {
    /usr/bin/python3 - "$server" <<'PY'
import os, sys
root = sys.argv[1]
paths = sorted(os.path.join(d, f) for d, _, files in os.walk(root) for f in files
               if f not in ("VarnServerDB.db", "serverconfig.ini"))
for path in paths[::10]:
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data[len(data) // 2:] + data[:len(data) // 2])
PY
}

run 1
# The first backup of each kind again without making anything durable (no flush, and no early hand-over
# of the data to the device), and the first folder backup flushed the other way: each file and folder
# with a call of its own.
set_backup_type 1
mkdir "$out/alone"
t_unflushed_archive=$(ENGINE_BENCH_FLUSH=off timed "$driver" backup "$(backup_name "$out/alone")")
rm -rf "$out/alone" && mkdir "$out/alone"
set_backup_type 2
t_unflushed=$(ENGINE_BENCH_FLUSH=off timed "$driver" backup "$(backup_name "$out/alone")")
rm -rf "$out/alone" && mkdir "$out/alone"
t_perfile=$(ENGINE_BENCH_FLUSH=perfile timed "$driver" backup "$(backup_name "$out/alone")")
f_perfile=$(flushed)
rm -rf "$out/alone"
# --- content hashes: the folder copy alone, without and with hashing every byte it copies ---
declare -A t_tree
for mode in plain hashed; do
    t_tree[$mode]=$(timed "$driver" tree "$server" "$out/tree-$mode" "$mode")
    rm -rf "$out/tree-$mode"
done
# --- end content hashes ---
t_zip=$(cd "$server" && timed zip -r -q -6 "$out/zip.zip" "${items[@]}")
s_zip=$(stat -c %s "$out/zip.zip")
rm -f "$out/zip.zip"
run 2
rewrite_tenth
run 3

# The same three runs held to two cores, from an empty backup folder again.
rm -rf "$out"/*
mkdir -p "$folders" "$archives"
pin=(taskset -c 0,1)
pigz="pigz -p 2"
run 2c1
run 2c2
rewrite_tenth
run 2c3
rm -rf "$out"/*

labels=([1]="first" [2]="unchanged" [3]="10% rewritten")
printf '%-40s %10s %10s %8s\n' "pair" "ours (s)" "peer (s)" "ratio"
for n in 1 2 3; do
    printf '%-40s %10.2f %10.2f %8s\n' "folder backup, ${labels[$n]} vs cp -a" "${t_folder[$n]}" "${t_cp[$n]}" "$(ratio "${t_folder[$n]}" "${t_cp[$n]}")"
done
for n in 1 2 3; do
    printf '%-40s %10.2f %10.2f %8s\n' "folder backup, ${labels[$n]} vs cp -a+sync" "${t_folder[$n]}" "${t_cpsync[$n]}" "$(ratio "${t_folder[$n]}" "${t_cpsync[$n]}")"
done
# --- content hashes ---
printf '%-40s %10.2f %10.2f %8s\n' "folder copy, hashed vs not hashed" "${t_tree[hashed]}" "${t_tree[plain]}" "$(ratio "${t_tree[hashed]}" "${t_tree[plain]}")"
# --- end content hashes ---
for n in 1 2 3; do
    printf '%-40s %10.2f %10.2f %8s\n' "archive, ${labels[$n]} vs tar -I pigz" "${t_archive[$n]}" "${t_pigz[$n]}" "$(ratio "${t_archive[$n]}" "${t_pigz[$n]}")"
done
printf '%-40s %10.2f %10.2f %8s\n' "archive, first vs zip -r -6" "${t_archive[1]}" "$t_zip" "$(ratio "${t_archive[1]}" "$t_zip")"
echo
printf '%-40s %12s %12s %8s\n' "size (bytes)" "ours" "peer" "ratio"
printf '%-40s %12d %12d %8s\n' "archive, first vs zip -r -6" "${s_archive[1]}" "$s_zip" "$(ratio "${s_archive[1]}" "$s_zip")"
printf '%-40s %12d %12d %8s\n' "archive, first vs tar -I pigz" "${s_archive[1]}" "$s_pigz" "$(ratio "${s_archive[1]}" "$s_pigz")"
for n in 2 3; do
    printf '%-40s %12d %12d %8s\n' "archive, ${labels[$n]} vs our first" "${s_archive[$n]}" "${s_archive[1]}" "$(ratio "${s_archive[$n]}" "${s_archive[1]}")"
done
echo
printf '%-40s %12s %12s\n' "folder backup growth (du, KiB)" "grown" "of the tree"
for n in 1 2 3; do
    printf '%-40s %12d %12s\n' "folder backup, ${labels[$n]}" "${grow[$n]}" "$(percent "${grow[$n]}" "$tree_kib")"
done
echo
printf '%-40s %10s %10s %8s\n' "flushing (part of the backup's time)" "flush (s)" "backup (s)" "share"
for n in 1 2 3; do
    printf '%-40s %10.2f %10.2f %8s\n' "folder backup, ${labels[$n]} (syncfs)" "${f_folder[$n]}" "${t_folder[$n]}" "$(percent "${f_folder[$n]}" "${t_folder[$n]}")"
done
printf '%-40s %10.2f %10.2f %8s\n' "folder backup, first, each file flushed" "$f_perfile" "$t_perfile" "$(percent "$f_perfile" "$t_perfile")"
for n in 1 2 3; do
    printf '%-40s %10.2f %10.2f %8s\n' "archive, ${labels[$n]} (fdatasync)" "${f_archive[$n]}" "${t_archive[$n]}" "$(percent "${f_archive[$n]}" "${t_archive[$n]}")"
done
echo
# The whole cost of being on the disk when it ends: the final flush, and the copy threads' waits for the
# device that the early hand-over of each file's data brings.
printf '%-40s %10s %10s %8s\n' "durable vs nothing made durable" "durable" "not" "cost"
printf '%-40s %10.2f %10.2f %8s\n' "folder backup, first" "${t_folder[1]}" "$t_unflushed" \
    "$(percent "$(awk -v a="${t_folder[1]}" -v b="$t_unflushed" 'BEGIN { print a - b }')" "${t_folder[1]}")"
printf '%-40s %10.2f %10.2f %8s\n' "archive, first" "${t_archive[1]}" "$t_unflushed_archive" \
    "$(percent "$(awk -v a="${t_archive[1]}" -v b="$t_unflushed_archive" 'BEGIN { print a - b }')" "${t_archive[1]}")"
echo
echo "peak RSS of the archive backups (MiB): ${rss_archive[1]}, ${rss_archive[2]}, ${rss_archive[3]};" \
    "on two cores ${rss_archive[2c1]}, ${rss_archive[2c2]}, ${rss_archive[2c3]}"
echo "our archives checked by unzip -t: ${check[1]}, ${check[2]}, ${check[3]};" \
    "on two cores ${check[2c1]}, ${check[2c2]}, ${check[2c3]}"

if [ "${ENGINE_BENCH_BIG:-1}" != 0 ]; then
    big=$work/big
    rm -rf "$big"
    mkdir -p "$big/files"
    /usr/bin/python3 - "$big/files" <<'PY'
import os, random, sys
rng = random.Random(7)
block = b"".join(b"2024-05-21 23:%02d:%02d INFO request %d served in %d ms\n"
                 % (n // 60 % 60, n % 60, rng.randrange(10**6), rng.randrange(900)) for n in range(100000))
for i in range(20):
    with open(os.path.join(sys.argv[1], "part%02d.log" % i), "wb") as f:
        written = 0
        while written < 1 << 30:
            piece = block[:(1 << 30) - written]
            f.write(piece)
            written += len(piece)
PY
    t_big=$(timed_rss "$driver" zip "$big/files" "$big" "$big/big.zip")
    rss_big=$(peak_rss)
    s_big=$(stat -c %s "$big/big.zip")
    rm -rf "$big"
    echo "archive of 20 files of 1 GiB: ${t_big} s, ${s_big} bytes, peak RSS ${rss_big} MiB"
fi

# Every goal with its figure from this run: ratios of wall times, measured side by side.
echo
printf '%-52s %12s %12s %s\n' "goal" "all cores" "two cores" "goal"
goal() { printf '%-52s %12s %12s %s\n' "$@"; }
goal "first archive (read-back, flush) vs tar -I pigz" "$(ratio "${t_archive[1]}" "${t_pigz[1]}")" \
    "$(ratio "${t_archive[2c1]}" "${t_pigz[2c1]}")" "<= 0.5"
goal "  its size vs zip -r -6" "$(ratio "${s_archive[1]}" "$s_zip")" "$(ratio "${s_archive[2c1]}" "$s_zip")" "<= 1.0"
goal "unchanged archive vs tar -I pigz" "$(ratio "${t_archive[2]}" "${t_pigz[2]}")" \
    "$(ratio "${t_archive[2c2]}" "${t_pigz[2c2]}")" "<= 0.3"
goal "  its size vs the first archive" "$(ratio "${s_archive[2]}" "${s_archive[1]}")" \
    "$(ratio "${s_archive[2c2]}" "${s_archive[2c1]}")" "0.99 - 1.01"
goal "a tenth rewritten, archive vs tar -I pigz" "$(ratio "${t_archive[3]}" "${t_pigz[3]}")" \
    "$(ratio "${t_archive[2c3]}" "${t_pigz[2c3]}")" "<= 0.4"
goal "first folder backup vs cp -a && sync" "$(ratio "${t_folder[1]}" "${t_cpsync[1]}")" \
    "$(ratio "${t_folder[2c1]}" "${t_cpsync[2c1]}")" "<= 0.7"
goal "unchanged folder backup vs cp -a" "$(ratio "${t_folder[2]}" "${t_cp[2]}")" \
    "$(ratio "${t_folder[2c2]}" "${t_cp[2c2]}")" "<= 0.15"
goal "  its growth, of the tree" "$(percent "${grow[2]}" "$tree_kib")" "$(percent "${grow[2c2]}" "$tree_kib")" "<= 1%"
goal "verify of the first archive vs unzip -tq" "$(ratio "${t_verify[1]}" "${t_unzip[1]}")" \
    "$(ratio "${t_verify[2c1]}" "${t_unzip[2c1]}")" "<= 0.15"
most() { printf '%s\n' "$@" | sort -n | tail -1; }
goal "peak memory of the 1 GiB archives, most of 3 (MiB)" \
    "$(most "${rss_archive[1]}" "${rss_archive[2]}" "${rss_archive[3]}")" \
    "$(most "${rss_archive[2c1]}" "${rss_archive[2c2]}" "${rss_archive[2c3]}")" "<= 143 (150 MB)"
goal "peak memory of 20 x 1 GiB files (MiB)" "${rss_big:-left out}" "-" "<= 143 (150 MB)"
[ -n "${rss_big:-}" ] || echo "(ENGINE_BENCH_BIG=0: the 20 x 1 GiB archive was left out)"
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
