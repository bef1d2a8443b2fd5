#!/usr/bin/env bash
# Times `VarnBackupTool list` of a backup folder holding 30 folder backups, and of one holding 30 archive
# backups, of a server of many small files (1-8 KiB of text in deep folders; 100,000 by default), beside
# `ls -l` and `du -sl` of the same backup folder; best of three runs each (LIST_BENCH_RUNS), with a warm
# page cache.
# One backup of each kind is made by the program; the other 29 of each are copies under the names of the
# 29 days before: `cp -al` of the folder backup (every file hard-linked, as an unchanged backup links its
# files) and `ln` of the archive (list reads each of them as a backup of its own). Then the same folders
# are listed once more without the folder backups' summaries (as backups made before summaries are), and,
# with LIST_BENCH_BEFORE=<another VarnBackupTool>, by that tool too (an earlier build, say).
#   bench/list.sh [files] [work-folder]     defaults: 100000, build/engine-bench/list-<files>
# The tree and the backups are made once and kept in the work folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=$repo/build/engine-bench
files=${1:-100000}
work=${2:-$build/list-$files}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target engine_bench VarnBackupTool >/dev/null
driver=$build/engine_bench
tool=$build/varn/VarnBackupTool

docs=$work/docs
server="$docs/Lumarik/Varn SC/Server"
registry=$work/registry.ini
mkdir -p "$server" "$work/tmp"
cat >"$registry" <<INI
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]
Common Documents=$docs
INI
export VARN_REGISTRY_FILE=$registry
export TMPDIR=$work/tmp

if [ ! -f "$work/tree.done" ]; then
    echo "building a tree of $files small files in $server"
    /usr/bin/python3 - "$server" "$files" <<'PY'
import os, random, sqlite3, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20240521)
words = [b"Beton", b"Bewehrung", b"Schalung", b"Estrich", b"Putz", b"Fliesen", b"request", b"served", b"ms"]
items = ("projects", "ocr", "report", "etender")
for i in range(count):
    # Four levels of folders, about 25 files in each folder at the bottom.
    folder = os.path.join(root, items[i % 4], "a%02d" % (i // 25 // 1000 % 100), "b%02d" % (i // 25 // 10 % 100),
                          "c%02d" % (i // 25 % 10))
    os.makedirs(folder, exist_ok=True)
    size = rng.randrange(1024, 8 * 1024 + 1)
    line = b" ".join(rng.choice(words) for _ in range(12)) + b" %d\n" % i
    with open(os.path.join(folder, "f%07d.txt" % i), "wb") as f:
        f.write((line * (size // len(line) + 1))[:size])
db = sqlite3.connect(os.path.join(root, "VarnServerDB.db"))
db.execute("CREATE TABLE Project (ProjectGUID TEXT, Name TEXT)")
db.commit()
db.close()
PY
    touch "$work/tree.done"
fi

# Thirty backups of one kind in the folder $1: the program's own, then copies made by $2 for 29 days back.
make_backups() {
    local folder=$1 copy=$2 type=$3
    [ -f "$folder/done" ] && return
    rm -rf "$folder" && mkdir -p "$folder"
    printf '[BackupAndRestoreOption]\nBackupType=%s\n[BackUpParameters]\nbackuppath=%s\n' "$type" "$folder" \
        >"$server/serverconfig.ini"
    "$driver" backup "$folder/2024-05-30-23-00-00.bak" >/dev/null
    for day in $(seq 1 29); do
        $copy "$folder/2024-05-30-23-00-00.bak" "$folder/2024-05-$(printf %02d $((30 - day)))-23-00-00.bak"
    done
    touch "$folder/done"
}
make_backups "$work/folders" "cp -al" 2
make_backups "$work/archives" "ln" 1

best() { # best wall time in seconds of LIST_BENCH_RUNS (3) runs of a command
    local best="" start end t
    for _ in $(seq 1 "${LIST_BENCH_RUNS:-3}"); do
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || { echo "FAILED: $*" >&2; exit 1; }
        end=$(date +%s.%N)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
        best=$(awk -v a="$best" -v b="$t" 'BEGIN { if (a == "" || b < a) print b; else print a }')
    done
    echo "$best"
}
# `list` of the backup folder $2 by the tool $1.
list_of() {
    printf '[BackUpParameters]\nbackuppath=%s\n' "$2" >"$server/serverconfig.ini"
    best "$1" list
}

echo "$files files, 30 backups of each kind, $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
printf '%-34s %10s %10s %10s\n' "backup folder" "list (s)" "ls -l (s)" "du -sl (s)"
for kind in folders archives; do
    printf '%-34s %10s %10s %10s\n' "30 $kind" "$(list_of "$tool" "$work/$kind")" \
        "$(best ls -l "$work/$kind")" "$(best du -sl "$work/$kind")"
done
# The same folder backups without their summaries: walked, as those made before summaries are.
summaries=$work/summaries-aside
rm -rf "$summaries" && mkdir -p "$summaries"
for backup in "$work/folders"/*.bak; do
    mv "$backup/.varn-summary" "$summaries/$(basename "$backup")"
done
printf '%-34s %10s\n' "30 folders, without summaries" "$(list_of "$tool" "$work/folders")"
for backup in "$work/folders"/*.bak; do
    mv "$summaries/$(basename "$backup")" "$backup/.varn-summary"
done
if [ -n "${LIST_BENCH_BEFORE:-}" ]; then
    for kind in folders archives; do
        printf '%-34s %10s\n' "30 $kind, LIST_BENCH_BEFORE" "$(list_of "$LIST_BENCH_BEFORE" "$work/$kind")"
    done
fi
