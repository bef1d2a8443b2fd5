# Sourced by engine.sh when ENGINE_BENCH_FILES is set: the engine on a server of that many small files
# (1-8 KiB, half text, half random, about 100 to a folder five folders down), side by side with its
# peers, each step with its peak memory. The tree is built once and kept in the work folder.
#   ENGINE_BENCH_FILES=100000 bench/engine.sh /work/bench-data/small-100000
# Rows: the first and an unchanged archive against `tar -I pigz`, the first and an unchanged folder
# backup against `cp -a`, verify of the archive against `unzip -tq` and `xxhsum` over the tree, verify of
# the folder backup, and list of 30 archive and 30 folder backups against `ls -l` and `du -sl`.

if [ ! -f "$work/tree.done" ]; then
    echo "building a tree of $ENGINE_BENCH_FILES small files in $server"
    /usr/bin/python3 "$here/small_tree.py" "$server" "$ENGINE_BENCH_FILES"
    touch "$work/tree.done"
fi
items=(projects ocr report etender pgsql VarnServerDB.db)
files=$(find "$server" -type f | wc -l)
echo "small-file tree: $(du -sh --apparent-size "$server" | cut -f1), $files files, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
tar -cf - -C "$server" "${items[@]}" >/dev/null # warm the page cache

rm -rf "$out"/*
folders=$out/folders archives=$out/archives
mkdir -p "$folders" "$archives"
declare -A secs rss
# step name, then the command: its wall time and peak memory go into secs and rss.
step() {
    local name=$1
    shift
    secs[$name]=$(timed_rss "$@" 2>"$work/last.err") || { cat "$work/last.err" >&2; return 1; }
    rss[$name]=$(peak_rss)
}

mkdir "$out/cp"
step cp cp -a "${items[@]/#/$server/}" "$out/cp/"
rm -rf "$out/cp"
step pigz bash -c 'cd "$1" && shift && tar -I pigz -cf "$@"' tar "$server" "$out/pigz.tar.gz" "${items[@]}"
rm -f "$out/pigz.tar.gz"

set_backup_type 2
folder1=$(backup_name "$folders")
step folder1 "$driver" backup "$folder1"
step folder2 "$driver" backup "$(backup_name "$folders")"
set_backup_type 1
archive1=$(backup_name "$archives")
step archive1 "$driver" backup "$archive1"
archive2=$(backup_name "$archives")
step archive2 "$driver" backup "$archive2"
unzip -tq "$archive2" >/dev/null && check=ok || check=FAILED
/usr/bin/python3 -m zipfile -t "$archive2" >/dev/null 2>&1 && check="$check, python zipfile ok" ||
    check="$check, python zipfile FAILED"

step unzip unzip -tq "$archive1"
step xxhsum bash -c 'cd "$1" && find . -type f -print0 | xargs -0 -P "$(nproc)" -n 1000 xxhsum -H3 >/dev/null' \
    xxhsum "$server"
step verify_archive "$tool" verify "$archive1"
step verify_folder "$tool" verify "$folder1"

# 30 backups of each kind for list: the archive linked under 30 names, the folder backup linked file by
# file 30 times (what unchanged folder backups are), each in a backup folder of its own.
list_folder() {
    local kind=$1 source=$2 i name
    mkdir -p "$out/list-$kind"
    for i in $(seq 30); do
        name=$out/list-$kind/$(date -d "2026-01-01 + $i days" +%Y-%m-%d-%H-%M-%S).bak
        if [ -d "$source" ]; then cp -al "$source" "$name"; else ln "$source" "$name"; fi
    done
}
# Thirty folder backups of a million files are 30 million links: left out above 200,000 files unless
# ENGINE_BENCH_LIST_FOLDERS=1.
kinds=(archives)
if [ "$files" -le 200100 ] || [ "${ENGINE_BENCH_LIST_FOLDERS:-0}" = 1 ]; then
    kinds+=(folders)
fi
for kind in "${kinds[@]}"; do
    list_folder "$kind" "$([ "$kind" = archives ] && echo "$archive1" || echo "$folder1")"
done
for kind in "${kinds[@]}"; do
    printf '[BackupAndRestoreOption]\nBackupType=1\n[BackUpParameters]\nbackuppath=%s\n' "$out/list-$kind" \
        >"$server/serverconfig.ini"
    step "list_$kind" "$tool" list
done
step ls bash -c 'ls -l "$1" >/dev/null' ls "$out/list-archives"
[ -d "$out/list-folders" ] && step du du -sl "$out/list-folders"
set_backup_type 1

echo
printf '%-46s %10s %10s %8s %8s %s\n' "step ($files files)" "ours (s)" "peer (s)" "ratio" "RSS MiB" "goal"
row() { # label ours peer goal
    printf '%-46s %10.2f %10.2f %8s %8s %s\n' "$1" "${secs[$2]}" "${secs[$3]}" "$(ratio "${secs[$2]}" "${secs[$3]}")" \
        "${rss[$2]}" "$4"
}
row "first archive vs tar -I pigz" archive1 pigz "<= 0.5"
row "unchanged archive vs tar -I pigz" archive2 pigz "<= 0.3"
row "first folder backup vs cp -a" folder1 cp "-"
row "unchanged folder backup vs cp -a" folder2 cp "<= 0.15"
row "verify of the archive vs unzip -tq" verify_archive unzip "<= 0.5"
row "verify of the archive vs xxhsum over the tree" verify_archive xxhsum "<= 0.5"
row "verify of the folder backup vs xxhsum" verify_folder xxhsum "-"
row "list of 30 archive backups vs ls -l" list_archives ls "<= 1 s"
[ -n "${secs[du]:-}" ] && row "list of 30 folder backups vs du -sl" list_folders du "<= 1 s"
most=0
for name in "${!rss[@]}"; do
    case $name in cp | pigz | unzip | xxhsum | ls | du) ;; *) [ "${rss[$name]}" -gt "$most" ] && most=${rss[$name]} ;; esac
done
echo "peak RSS of our steps, most: $most MiB (goal <= 143 MiB, 150 MB)"
echo "peers' peak RSS (MiB): cp -a ${rss[cp]}, tar -I pigz ${rss[pigz]}, unzip -tq ${rss[unzip]}, xxhsum ${rss[xxhsum]}"
echo "the unchanged archive read by unzip -t: $check"
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$out"/*
