#!/usr/bin/env bash
# The off-site repository against its goals, over SFTP to a local sshd (bench/sftp-server.sh), side by
# side with restic alone on the same data.
#
# The load: the reference tree of bench/engine.sh (about 1.1 GB in 20,050 files) and one backup a day:
# day 1 the first, day 2 with nothing changed, and from day 3 on 1 % of the files (200 of the small ones)
# rewritten each day with new content of the same size, for OFFSITE_BENCH_DAYS days (default 30).
#  - restic alone: `restic backup` of the server folder itself each day (Debian's restic, through its
#    rclone backend as ours goes), into a repository of its own, and `restic check` after it;
#  - ours: the day's folder backup (engine_bench), then the program's off-site round after it
#    (offsite_bench round) with offsitepath=benchsftp:... and offsitepasswordfile in serverconfig.ini,
#    into a repository of its own on the same server. Where this build of the program knows no
#    offsitepasswordfile, or its round leaves no repository, its rows say so.
# Bytes sent are how much the repository's folder on the server grew (du -sb): a repository only ever
# adds files while it backs up, so that is what travelled, less the SFTP protocol's own bytes. Remote
# storage is the folder's size after the last day, against one backup (the tree's apparent size).
# Readable without the password: 40 bytes from the middle of 100 of the text files and the names of
# 100 files, looked for in every file of each repository (grep -F); the count found is printed.
#
#   bench/offsite-repository.sh [work-folder]   default: build/engine-bench/repository-work
# The run changes the tree, so it is built afresh in its work folder each time (about a minute). Needs
# restic, rclone and Debian's openssh-server (scripts/setup).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=$repo/build/engine-bench
work=${1:-$build/repository-work}
days=${OFFSITE_BENCH_DAYS:-30}

rm -f "$work/tree.done"
rm -rf "$work/docs"
ENGINE_BENCH_TREE_ONLY=1 bash "$here/engine.sh" "$work"
cmake --build "$build" --target engine_bench offsite_bench >/dev/null

docs=$work/docs
server="$docs/Lumarik/Varn SC/Server"
out=$work/offsite-repository
rm -rf "$out"
mkdir -p "$out/backups" "$out/sshd/data"
export VARN_REGISTRY_FILE=$work/registry.ini # written by engine.sh
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
# shellcheck source=bench/sftp-server.sh
. "$here/sftp-server.sh"
start_sftp_server "$out/sshd"
trap 'kill $sshd_pid 2>/dev/null; rm -rf "$out"; rm -f "$work/tree.done"' EXIT
remote_root=$out/sshd/data
password=$out/password
(umask 077 && head -c 32 /dev/urandom | base64 >"$password")

# Ours only where this build's settings know the repository's password file.
ours=0
ours_missing="not measured: this build has no offsitepasswordfile"
# (Qt keeps the setting's name in the program as UTF-16.)
/usr/bin/python3 -c 'import sys; sys.exit("offsitepasswordfile".encode("utf-16-le") not in open(sys.argv[1], "rb").read())' \
    "$build/offsite_bench" && ours=1
printf '[BackupAndRestoreOption]\nBackupType=2\n[BackUpParameters]\noffsitepath=benchsftp:%s\noffsitepasswordfile=%s\noffsitedays=%s\n' \
    "$remote_root/ours" "$password" "$((days + 10))" >"$server/serverconfig.ini"

restic_alone() {
    restic -r "rclone:benchsftp:$remote_root/restic-alone" --password-file "$password" \
        --cache-dir "$out/restic-cache" "$@"
}
remote_bytes() { du -sb "$remote_root/$1" 2>/dev/null | cut -f1 || echo 0; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
mb() { awk -v b="$1" 'BEGIN { printf "%.2f MB", b / 1e6 }'; }

# Rewrites 1 % of the small files (the day seeds the choice) with new content of the same size: text
# files new text, the others new random bytes. Prints the bytes rewritten.
change_one_percent() {
    /usr/bin/python3 - "$server" "$1" <<'PY'
import os, random, sys
root, day = sys.argv[1], int(sys.argv[2])
rng = random.Random(day)
small = []
for folder in ("projects", "ocr", "etender", os.path.join("report", "logs")):
    for base, _, names in os.walk(os.path.join(root, folder)):
        small += [os.path.join(base, n) for n in names]
small.sort()
changed = 0
for path in rng.sample(small, len(small) // 100):
    size = os.path.getsize(path)
    if path.endswith((".txt", ".xml", ".log")):
        text = b"".join(b"day %d line %d value %d\n" % (day, i, rng.randrange(10**9)) for i in range(size // 20 + 1))
        data = text[:size]
    else:
        data = os.urandom(size)
    with open(path, "wb") as f:
        f.write(data)
    changed += size
print(changed)
PY
}

# The probes: text from the middle of text files, and file names.
probes=$out/probes
/usr/bin/python3 - "$server" "$probes" <<'PY'
import os, random, sys
root, target = sys.argv[1], sys.argv[2]
rng = random.Random(7)
files = sorted(os.path.join(b, n) for b, _, ns in os.walk(root) for n in ns)
texts = [f for f in files if f.endswith((".txt", ".xml", ".csv", ".log")) and os.path.getsize(f) > 200]
lines = []
for path in rng.sample(texts, 100):
    with open(path, "rb") as f:
        data = f.read()
    middle = len(data) // 2
    lines.append(data[middle:middle + 40].replace(b"\n", b" ").split(b" ", 1)[-1][:30])
lines += [os.path.basename(f).encode() for f in rng.sample(files, 100)]
with open(target, "wb") as f:
    f.write(b"\n".join(l for l in lines if l) + b"\n")
PY
readable() {
    local found
    found=$(grep -r -a -l -F -f "$probes" "$remote_root/$1" | wc -l)
    echo "$found of $(find "$remote_root/$1" -type f | wc -l) files hold a probe"
}
# The probes are found where they are in the clear: in the tree itself.
grep -r -a -q -F -f "$probes" "$server" || {
    echo "offsite-repository: the probes are not found in the tree" >&2
    exit 1
}

backup_size=$(du -sb --apparent-size "$server" | cut -f1)
echo "load: $(find "$server" -type f | wc -l) files, $(mb "$backup_size"), $days days;" \
    "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) before"
restic_alone init >/dev/null

printf '%-4s %11s | %11s %8s %8s | %11s %8s\n' day rewritten "alone sent" backup check "ours sent" round
declare -A sent_alone sent_ours time_alone time_check time_ours changed
for day in $(seq "$days"); do
    changed[$day]=0
    [ "$day" -ge 3 ] && changed[$day]=$(change_one_percent "$day")
    before=$(remote_bytes restic-alone)
    start=$(date +%s.%N)
    (cd "$server" && restic_alone backup --quiet --host bench --tag "day-$day" .)
    middle=$(date +%s.%N)
    restic_alone check >/dev/null
    end=$(date +%s.%N)
    sent_alone[$day]=$(($(remote_bytes restic-alone) - before))
    time_alone[$day]=$(seconds "$start" "$middle")s
    time_check[$day]=$(seconds "$middle" "$end")s
    sent_ours[$day]=-
    time_ours[$day]=-
    if [ "$ours" = 1 ]; then
        stamp=$(date -u -d "2024-05-01 +$day days" +%Y-%m-%d)
        "$build/engine_bench" backup "$out/backups/$stamp-23-00-00.bak" >/dev/null
        before=$(remote_bytes ours)
        start=$(date +%s.%N)
        if ! "$build/offsite_bench" round "$out/backups" "$stamp-23-30-00" >"$out/round.log" 2>&1; then
            ours=0
            ours_missing="not measured: the round of day $day failed ($(head -n 1 "$out/round.log"))"
        fi
        time_ours[$day]=$(seconds "$start" "$(date +%s.%N)")s
        sent_ours[$day]=$(($(remote_bytes ours) - before))
        if [ "$ours" = 1 ] && ! find "$remote_root/ours" -maxdepth 2 -name config -type f | grep -q .; then
            ours=0
            ours_missing="not measured: the round left no repository on the remote"
        fi
    fi
    printf '%-4s %11s | %11s %8s %8s | %11s %8s\n' "$day" "$(mb "${changed[$day]}")" \
        "$(mb "${sent_alone[$day]}")" "${time_alone[$day]}" "${time_check[$day]}" \
        "$([ "$ours" = 1 ] && mb "${sent_ours[$day]}" || echo -)" "${time_ours[$day]}"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# The closing table: each goal's figure for restic alone and for ours.
percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f %%", 100 * a / b }'; }
times() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }
row() { printf '| %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4"; }
last=$days
echo
row measure "restic alone" ours goal
row --- --- --- ---
unchanged_ours=$ours_missing
changed_ours=$unchanged_ours
storage_ours=$unchanged_ours
time_ours_row=$unchanged_ours
readable_ours=$unchanged_ours
if [ "$ours" = 1 ]; then
    unchanged_ours="$(mb "${sent_ours[2]}") ($(percent "${sent_ours[2]}" "$backup_size") of the backup)"
    [ "$days" -ge 3 ] &&
        changed_ours="$(mb "${sent_ours[3]}") ($(times "${sent_ours[3]}" "${changed[3]}") of $(mb "${changed[3]}") rewritten)"
    storage_ours="$(mb "$(remote_bytes ours)") ($(times "$(remote_bytes ours)" "$backup_size") one backup)"
    alone_proven=$(awk -v a="${time_alone[2]%s}" -v b="${time_check[2]%s}" 'BEGIN { print a + b }')
    time_ours_row="${time_ours[2]} ($(times "${time_ours[2]%s}" "${time_alone[2]%s}") restic backup alone,"
    time_ours_row+=" $(times "${time_ours[2]%s}" "$alone_proven") restic backup and check)"
    readable_ours=$(readable ours)
fi
row "bytes sent, an unchanged day (day 2)" \
    "$(mb "${sent_alone[2]}") ($(percent "${sent_alone[2]}" "$backup_size") of the backup)" "$unchanged_ours" \
    "≤ 1 % of the backup"
if [ "$days" -ge 3 ]; then
    row "bytes sent, 1 % of files rewritten (day 3)" \
        "$(mb "${sent_alone[3]}") ($(times "${sent_alone[3]}" "${changed[3]}") of $(mb "${changed[3]}") rewritten)" \
        "$changed_ours" "≤ 2× what changed"
fi
row "remote storage after $last daily backups" \
    "$(mb "$(remote_bytes restic-alone)") ($(times "$(remote_bytes restic-alone)" "$backup_size") one backup)" \
    "$storage_ours" "≤ 1.5× one backup"
row "round time, an unchanged day (day 2)" "backup ${time_alone[2]}, check ${time_check[2]}" \
    "$time_ours_row" "≤ 2× restic alone"
row "readable on the remote without the password" "$(readable restic-alone)" "$readable_ours" \
    "nothing but sizes and times"
