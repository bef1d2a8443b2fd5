#!/usr/bin/env bash
# Times the backup engine against its peers on a reference server data folder of about 1 GiB:
# our folder backup against `cp -a`, our archive backup against Info-ZIP's `zip -r` (level 6).
#   bench/engine.sh [work-folder]     default: build/engine-bench/work
# The reference tree is built once and kept in the work folder; backups are removed after each run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=$repo/build/engine-bench
work=${1:-$build/work}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target engine_bench >/dev/null
driver=$build/engine_bench

docs=$work/docs
server="$docs/Lumarik/Varn SC/Server"
registry=$work/registry.ini
out=$work/out
mkdir -p "$server" "$out"

if [ ! -f "$work/tree.done" ]; then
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
items=(projects ocr report etender pgsql VarnServerDB.db)

set_backup_type() {
    printf '[BackupAndRestoreOption]\nBackupType=%s\n' "$1" >"$server/serverconfig.ini"
}
# Wall time of a command in seconds, with the page cache warm and earlier writes on disk.
timed() {
    sync
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }' 
}

echo "reference tree: $(du -sh --apparent-size "$server" | cut -f1), $(find "$server" -type f | wc -l) files, $(nproc) cores"
tar -cf - -C "$server" "${items[@]}" >/dev/null # warm the page cache

rm -rf "$out"/*
mkdir "$out/cp"
t_cp=$(timed cp -a "${items[@]/#/$server/}" "$out/cp/")
set_backup_type 2
t_folder=$(timed "$driver" backup "$out/folder.bak")
rm -rf "$out"/*

t_zip=$(cd "$server" && timed zip -r -q -6 "$out/zip.zip" "${items[@]}")
set_backup_type 1
t_archive=$(timed "$driver" backup "$out/archive.bak")
s_zip=$(stat -c %s "$out/zip.zip")
s_archive=$(stat -c %s "$out/archive.bak")
unzip -tq "$out/archive.bak" >/dev/null && check=ok || check=FAILED
rm -rf "$out"/*

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
printf '%-28s %10s %10s %8s\n' "pair" "ours (s)" "peer (s)" "ratio"
printf '%-28s %10.2f %10.2f %8s\n' "folder backup vs cp -a" "$t_folder" "$t_cp" "$(ratio "$t_folder" "$t_cp")"
printf '%-28s %10.2f %10.2f %8s\n' "archive backup vs zip -r -6" "$t_archive" "$t_zip" "$(ratio "$t_archive" "$t_zip")"
printf '%-28s %10d %10d %8s\n' "archive size (bytes)" "$s_archive" "$s_zip" "$(ratio "$s_archive" "$s_zip")"
echo "our archive checked by unzip -t: $check"
