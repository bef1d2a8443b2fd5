#!/usr/bin/env bash
# Times `VarnBackupTool verify` of an archive backup of about 1 GiB against Info-ZIP's `unzip -tq`,
# both reading the same archive from a warm page cache; best of three runs each.
#   bench/verify.sh [work-folder]     default: build/engine-bench/work (the reference tree of engine.sh)
# The reference server tree is the one bench/engine.sh builds; it is built first when missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=$repo/build/engine-bench
work=${1:-$build/work}

[ -f "$work/tree.done" ] || "$here/engine.sh" "$work" >/dev/null
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target engine_bench VarnBackupTool >/dev/null
driver=$build/engine_bench
tool=$build/varn/VarnBackupTool

docs=$work/docs
server="$docs/Lumarik/Varn SC/Server"
registry=$work/registry.ini
out=$work/verify-out
cat >"$registry" <<INI
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]
Common Documents=$docs
INI
export VARN_REGISTRY_FILE=$registry
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR" "$out"
rm -rf "${out:?}"/*
printf '[BackupAndRestoreOption]\nBackupType=1\n' >"$server/serverconfig.ini"
archive=$out/2024-05-21-23-00-01.bak
"$driver" backup "$archive" >/dev/null

best() { # best wall time in seconds of three runs of a command
    local best="" start end t
    for _ in 1 2 3; do
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || { echo "FAILED: $*" >&2; exit 1; }
        end=$(date +%s.%N)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
        best=$(awk -v a="$best" -v b="$t" 'BEGIN { if (a == "" || b < a) print b; else print a }')
    done
    echo "$best"
}

cat "$archive" >/dev/null # warm the page cache
t_unzip=$(best unzip -tq "$archive")
t_verify=$(best "$tool" verify "$archive")
entries=$(unzip -Z1 "$archive" | wc -l)
echo "archive: $(du -h --apparent-size "$archive" | cut -f1), $entries entries, $(nproc) cores"
printf '%-28s %10s %10s %8s\n' "pair" "ours (s)" "peer (s)" "ratio"
printf '%-28s %10.2f %10.2f %8s\n' "verify vs unzip -tq" "$t_verify" "$t_unzip" \
    "$(awk -v a="$t_verify" -v b="$t_unzip" 'BEGIN { printf "%.3f", a / b }')"
rm -rf "${out:?}"/*
