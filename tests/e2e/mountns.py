"""Runs a command in a working directory changed by mounts that only this run sees.

    unshare --mount --propagation private -- python3 mountns.py --work DIR [options] -- COMMAND...

Options (applied in this order, inside the private mount namespace):
  --tmpfs SIZE:INODES   a tmpfs of SIZE bytes and INODES inodes mounted over DIR, holding
                        a copy of --stage; what DIR holds at the end is copied to --out
  --stage DIR           the files the tmpfs starts with
  --out DIR             where the tmpfs's content goes after the command (fillers left out)
  --read-only PATH      PATH (relative to DIR) bind-mounted read-only onto itself
  --leave-inodes N      fill the tmpfs with empty files until no inode is left, then free N
  --leave-bytes N       fill the tmpfs with data until no block is left, then free N bytes

Exit status: the command's. Refuses to run in the mount namespace of the process that
started it (unshare gives it one of its own), so that nothing is mounted on the host.
"""
import argparse
import errno
import os
import shutil
import subprocess
import sys

FILLER = ".filler"


def mount(*args):
    subprocess.run(["mount", *args], check=True)


def fill_inodes(work, leave):
    d = os.path.join(work, FILLER)
    os.makedirs(d, exist_ok=True)
    made = []
    while True:
        p = os.path.join(d, str(len(made)))
        try:
            os.close(os.open(p, os.O_CREAT | os.O_WRONLY, 0o644))
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise
            break
        made.append(p)
    for p in made[len(made) - leave:] if leave else []:
        os.unlink(p)


def blocks_filler(work):
    d = os.path.join(work, FILLER)
    os.makedirs(d, exist_ok=True)
    p = os.path.join(d, "blocks")
    os.close(os.open(p, os.O_CREAT | os.O_WRONLY, 0o644))
    return p


def fill_bytes(path, leave):
    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
    try:
        size = 65536
        while size > 0:
            try:
                os.write(fd, b"\0" * size)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                size //= 2
        os.ftruncate(fd, max(0, os.fstat(fd).st_size - leave))
    finally:
        os.close(fd)


def main():
    if os.readlink("/proc/self/ns/mnt") == os.readlink(f"/proc/{os.getppid()}/ns/mnt"):
        sys.exit("mountns.py: not in a mount namespace of its own (start it through unshare --mount)")
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--tmpfs")
    ap.add_argument("--stage")
    ap.add_argument("--out")
    ap.add_argument("--read-only", action="append", default=[])
    ap.add_argument("--leave-inodes", type=int)
    ap.add_argument("--leave-bytes", type=int)
    ap.add_argument("command", nargs="+")
    a = ap.parse_args()
    work = os.path.abspath(a.work)

    if a.tmpfs:
        size, inodes = a.tmpfs.split(":")
        mount("-t", "tmpfs", "-o", f"size={size},nr_inodes={inodes},mode=0755", "tmpfs", work)
        if a.stage:
            shutil.copytree(a.stage, work, symlinks=True, dirs_exist_ok=True)
    for rel in a.read_only:
        p = os.path.join(work, rel)
        mount("--bind", p, p)
        mount("-o", "remount,bind,ro", p)
    blocks = blocks_filler(work) if a.leave_bytes is not None else None
    if a.leave_inodes is not None:
        fill_inodes(work, a.leave_inodes)
    if blocks:
        fill_bytes(blocks, a.leave_bytes)

    status = subprocess.run(a.command, cwd=work).returncode

    if a.out:
        shutil.rmtree(os.path.join(work, FILLER), ignore_errors=True)
        shutil.copytree(work, a.out, symlinks=True, dirs_exist_ok=True)
    sys.exit(status)


if __name__ == "__main__":
    main()
