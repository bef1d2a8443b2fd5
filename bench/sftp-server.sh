# shellcheck shell=bash
# Sourced by the off-site benchmarks: start_sftp_server FOLDER runs Debian's sshd from FOLDER on a free
# port of 127.0.0.1 with keys of its own, SFTP only by key, and writes an rclone configuration there
# with the remote "benchsftp" that reaches it (exported as RCLONE_CONFIG). It sets sshd_pid; the caller
# ends that process.
start_sftp_server() {
    local sshd=$1 port
    port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    ssh-keygen -q -t ed25519 -N '' -f "$sshd/host_key"
    ssh-keygen -q -t ed25519 -N '' -f "$sshd/client_key"
    cp "$sshd/client_key.pub" "$sshd/authorized_keys"
    echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$sshd/host_key.pub")" >"$sshd/known_hosts"
    cat >"$sshd/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $sshd/host_key
AuthorizedKeysFile $sshd/authorized_keys
PidFile $sshd/sshd.pid
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
Subsystem sftp internal-sftp
# Each hash rclone asks for runs md5sum through the account's shell: keep its start files out of it.
SetEnv HOME=$sshd
CONF
    cat >"$sshd/rclone.conf" <<CONF
[benchsftp]
type = sftp
host = 127.0.0.1
port = $port
user = $(id -un)
key_file = $sshd/client_key
known_hosts_file = $sshd/known_hosts
CONF
    export RCLONE_CONFIG=$sshd/rclone.conf
    mkdir -p /run/sshd
    /usr/sbin/sshd -D -e -f "$sshd/sshd_config" 2>"$sshd/sshd.log" &
    # shellcheck disable=SC2034 # read by the caller
    sshd_pid=$!
    for _ in $(seq 50); do
        grep -q "Server listening" "$sshd/sshd.log" && break
        sleep 0.1
    done
}
