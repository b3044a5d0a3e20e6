#!/usr/bin/env bash
# A catalogue shared through a real network file system, as two machines
# would share it: a one-brick GlusterFS volume on this machine's loopback,
# made with Debian's default settings and mounted twice without special
# options (M1, M2). Two writers post at once, one through each mount, and a
# reader walks through M2 and checks every row it is shown; the writer on M1
# is killed in the middle of a post once, the other mount recovers, and a
# new writer goes on through M1. Then: no lost update, every acknowledged
# post present, a clean verify, no torn row seen by the reader.
#
# Also: a folder mounted by sshfs (through sftp-server, no ssh daemon) opens
# for reading only, and a change says why.
#
# Needs root (glusterd, FUSE mounts) and glusterfs-server, glusterfs-client,
# sshfs and openssh-sftp-server (tools/install-deps.sh). Fails, saying why,
# where it cannot set the volume up: it never passes without having run.
# Stops what it started, by process id, and removes the volume.
#
# usage: netfs_test.sh NETFS_WORKLOAD MKCATALOGUE
set -uo pipefail
workload=${1:?usage: netfs_test.sh NETFS_WORKLOAD MKCATALOGUE}
mkcatalogue=${2:?usage: netfs_test.sh NETFS_WORKLOAD MKCATALOGUE}

fail() {
  echo "FAIL: $*"
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "the network-folder test needs root: it starts glusterd and mounts FUSE file systems"
for tool in glusterd gluster mount.glusterfs sshfs fusermount; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (tools/install-deps.sh installs it)"
done
sftp_server=""
for s in /usr/lib/openssh/sftp-server /usr/lib/sftp-server; do [ -x "$s" ] && sftp_server=$s && break; done
[ -n "$sftp_server" ] || fail "sftp-server is not installed (openssh-sftp-server)"
[ -c /dev/fuse ] || fail "this machine has no /dev/fuse"
for p in $(pgrep -x glusterd); do
  # A dead one that nobody has reaped yet holds nothing.
  [ "$(cut -d' ' -f3 "/proc/$p/stat" 2>/dev/null)" = Z ] && continue
  fail "a glusterd is already running here (process $p); this test starts its own, and two cannot share one machine"
done

host=$(hostname)
getent hosts "$host" >/dev/null || fail "this machine's name $host does not resolve: GlusterFS names its brick by it"
work=$(mktemp -d /tmp/vtdig-netfs.XXXXXX)
volume=vtdig_netfs_$$
glusterd_pid=""
sshfs_pid=""
volume_made=0
mounts=()

cleanup() {
  local m
  for m in "${mounts[@]}"; do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null
  done
  if [ -n "$sshfs_pid" ]; then wait "$sshfs_pid" 2>/dev/null; fi
  if [ "$volume_made" -eq 1 ]; then
    gluster --mode=script volume stop "$volume" force >/dev/null 2>&1
    gluster --mode=script volume delete "$volume" >/dev/null 2>&1
  fi
  if [ -n "$glusterd_pid" ]; then
    kill "$glusterd_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$glusterd_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { echo "== $*"; }
show_log() { echo "--- $1 (last lines)"; tail -n 15 "$1" 2>/dev/null; }

step "glusterd and a one-brick volume on $host"
mkdir -p "$work/brick" "$work/m1" "$work/m2" "$work/ssh-folder" "$work/ssh-mount" "$work/acks"
glusterd -p "$work/glusterd.pid" --log-file="$work/glusterd.log" || {
  show_log "$work/glusterd.log"
  fail "glusterd could not start"
}
for _ in $(seq 100); do [ -s "$work/glusterd.pid" ] && break; sleep 0.1; done
glusterd_pid=$(cat "$work/glusterd.pid" 2>/dev/null)
[ -n "$glusterd_pid" ] || fail "glusterd started but wrote no process id"
ready=0
for _ in $(seq 100); do
  gluster --mode=script volume list >/dev/null 2>&1 && ready=1 && break
  sleep 0.1
done
[ "$ready" -eq 1 ] || { show_log "$work/glusterd.log"; fail "glusterd does not answer"; }
gluster --mode=script volume create "$volume" transport tcp "$host:$work/brick" force >"$work/create.log" 2>&1 || {
  cat "$work/create.log"
  fail "the volume could not be created"
}
volume_made=1
gluster --mode=script volume start "$volume" >"$work/start.log" 2>&1 || {
  cat "$work/start.log"
  fail "the volume could not be started"
}
for m in m1 m2; do
  mount -t glusterfs "$host:/$volume" "$work/$m" || fail "the volume could not be mounted at $work/$m"
  mounts+=("$work/$m")
done
grep " $work/m1 " /proc/self/mountinfo

step "two writers and a reader, the writer on M1 killed in the middle of a post"
table1=$work/m1/T.DBF
table2=$work/m2/T.DBF
# Small enough that the client's whole-file copies of both files apply at
# first (GlusterFS keeps them for files up to 64 KB), and grows past them.
"$workload" create "$table1" 300 || fail "the table could not be made on the volume"
rounds=150
die_at=40
# The writes and syncs of an append, counted from its first: the journal
# (its length, the before-images, its header, its sync) takes the first
# seven or so; the tenth is one of the table's own writes.
die_after=9
"$workload" reader "$table2" "$work/stop" >"$work/reader.out" 2>&1 &
reader=$!
"$workload" writer "$table1" W1 "$rounds" "$work/acks/W1" "$die_at" "$die_after" >"$work/W1.out" 2>&1 &
w1=$!
"$workload" writer "$table2" W2 "$rounds" "$work/acks/W2" >"$work/W2.out" 2>&1 &
w2=$!
wait "$w1"
w1_status=$?
# What the dead writer left, before the other mount gets to it (it may
# already have: it was waiting for the locks).
journal_state=$(head -c 8 "$work/brick/T.VTJ" 2>/dev/null | tr -dc 'A-Z')
echo "writer W1 ended with status $w1_status after $(grep -c '^A' "$work/acks/W1") acknowledged appends;" \
  "its journal on the brick: ${journal_state:-spent or already rolled back}"
[ "$w1_status" -eq 137 ] || { cat "$work/W1.out"; fail "writer W1 was to be killed mid-post (status 137), not $w1_status"; }
"$workload" writer "$table1" W3 60 "$work/acks/W3" >"$work/W3.out" 2>&1
w3_status=$?
wait "$w2"
w2_status=$?
touch "$work/stop"
wait "$reader"
reader_status=$?
cat "$work/W2.out" "$work/W3.out" "$work/reader.out"
[ "$w2_status" -eq 0 ] || fail "writer W2 (on M2) failed"
[ "$w3_status" -eq 0 ] || fail "writer W3 (on M1, after the kill) failed"
[ "$reader_status" -eq 0 ] || fail "the reader on M2 was shown something wrong"
# On a network folder the journal stays beside the table, cleared.
[ -z "$(head -c 8 "$work/brick/T.VTJ" 2>/dev/null | tr -dc 'A-Z')" ] ||
  fail "the dead writer's journal is still unfinished: nobody rolled its post back"

step "every acknowledged post, through each mount"
for t in "$table1" "$table2"; do
  "$workload" check "$t" 1 "$work/acks/W1" "$work/acks/W2" "$work/acks/W3" || fail "the table read through $t is wrong"
done

step "a small catalogue the clients keep whole copies of: two writers, a reader that may write"
# 150 rows and their index stay under 64 KB for the whole run (nothing is
# appended): each client serves reads of both files from its copy until a
# write through it drops the copy. The reader opens the table as the window
# does, for writing, and walks it through M2 while M1's writer posts: never
# a torn row, never a false damage report, never a counter older than one
# it showed before.
small1=$work/m1/S.DBF
small2=$work/m2/S.DBF
"$workload" create "$small1" 150 || fail "the small table could not be made on the volume"
for f in S.DBF S.MDX; do
  size=$(stat -c %s "$work/brick/$f")
  [ "$size" -lt 65536 ] || fail "$f holds $size bytes: not small enough for the clients' copies"
done
"$workload" walker "$small2" "$work/stop-small" >"$work/walker.out" 2>&1 &
walker=$!
"$workload" rewriter "$small1" R1 300 "$work/acks/R1" >"$work/R1.out" 2>&1 &
r1=$!
"$workload" rewriter "$small2" R2 100 "$work/acks/R2" >"$work/R2.out" 2>&1
r2_status=$?
wait "$r1"
r1_status=$?
touch "$work/stop-small"
wait "$walker"
walker_status=$?
cat "$work/R1.out" "$work/R2.out" "$work/walker.out"
[ "$r1_status" -eq 0 ] || fail "rewriter R1 (on M1) failed"
[ "$r2_status" -eq 0 ] || fail "rewriter R2 (on M2) failed"
[ "$walker_status" -eq 0 ] || fail "the reader of the small table on M2 was shown something wrong"
for f in S.DBF S.MDX; do
  size=$(stat -c %s "$work/brick/$f")
  [ "$size" -lt 65536 ] || fail "$f grew to $size bytes during the run"
done
for t in "$small1" "$small2"; do
  "$workload" check "$t" 0 "$work/acks/R1" "$work/acks/R2" || fail "the small table read through $t is wrong"
done

step "an sshfs mount opens for reading only, and says why"
printf '#!/bin/sh\nexec %s\n' "$sftp_server" >"$work/sftp.sh"
chmod +x "$work/sftp.sh"
"$mkcatalogue" "$work/ssh-folder" 20 >/dev/null || fail "the sample catalogue could not be made"
sshfs -f -o ssh_command="$work/sftp.sh" "localhost:$work/ssh-folder" "$work/ssh-mount" &
sshfs_pid=$!
mounted=0
for _ in $(seq 50); do
  grep -q " $work/ssh-mount .* fuse.sshfs " /proc/self/mountinfo && mounted=1 && break
  sleep 0.1
done
[ "$mounted" -eq 1 ] || fail "sshfs could not mount the folder through sftp-server"
mounts+=("$work/ssh-mount")
answer=$("$workload" save "$work/ssh-mount")
echo "$answer"
expected="read-only: DigestTable: Cannot modify a read-only dataset. The network folder is an sshfs mount, which keeps its locks on this machine: two machines could change the table at once."
[ "$answer" = "$expected" ] || fail "the sshfs folder did not open read-only with the reason"
answer=$("$workload" save "$work/ssh-folder")
[ "$answer" = "writable" ] || fail "the same folder on the local disk did not open for writing: $answer"

echo "PASS"
