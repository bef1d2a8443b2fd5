#!/usr/bin/env bash
# Times an off-site copy of a folder backup of the 1 GiB reference tree (the one bench/engine.sh builds)
# over SFTP to a local sshd: our copy (rclone sync under an unfinished name, rclone check with the
# remote's MD5, the rename) against `rclone copy` of the same folder alone, both to fresh folders on the
# server. Prints both, the ratio, and the load of the machine.
#   bench/offsite.sh [work-folder]     default: build/engine-bench/work
# Needs rclone and Debian's openssh-server (scripts/setup). The sshd runs from a private folder on a
# free port with its own keys (bench/sftp-server.sh); it and the copies are removed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=$repo/build/engine-bench
work=${1:-$build/work}

ENGINE_BENCH_TREE_ONLY=1 bash "$here/engine.sh" "$work"
cmake --build "$build" --target engine_bench offsite_bench >/dev/null

docs=$work/docs
server="$docs/Lumarik/Varn SC/Server"
out=$work/offsite
rm -rf "$out"
mkdir -p "$out/backups" "$out/sshd/data"
export VARN_REGISTRY_FILE=$work/registry.ini # written by engine.sh
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

sshd=$out/sshd
# shellcheck source=bench/sftp-server.sh
. "$here/sftp-server.sh"
start_sftp_server "$sshd"
trap 'kill $sshd_pid 2>/dev/null; rm -rf "$out"' EXIT

printf '[BackupAndRestoreOption]\nBackupType=2\n' >"$server/serverconfig.ini"
backup=$out/backups/2024-05-21-23-00-00.bak
"$build/engine_bench" backup "$backup" >/dev/null
size=$(du -sh --apparent-size "$backup" | cut -f1)
files=$(find "$backup" -type f | wc -l)
remote=benchsftp:$sshd/data

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
echo "folder backup: $size, $files files; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) before"
sync
start=$(date +%s.%N)
rclone copy "$backup" "$remote/plain-copy"
t_rclone=$(seconds "$start" "$(date +%s.%N)")
sync
ours=$("$build/offsite_bench" "$backup" "$remote" 2024-05-21-23-00-00.bak)
t_ours=$(awk '{ print $9 }' <<<"$ours")
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s %9s s\n' "rclone copy alone" "$t_rclone"
printf '%-34s %9s s   (%s)\n' "our off-site copy, proven, renamed" "$t_ours" "$ours"
printf '%-34s %9s\n' "ratio ours / rclone copy" "$(awk -v a="$t_ours" -v b="$t_rclone" 'BEGIN { printf "%.2f", a / b }')"
