# Sourced by the project's shell scripts (not a command of its own): their usage text,
# wrong arguments, and the steps that need root.

# The script's usage: the comment block at its top, without the leading "# ".
usage() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }

# A wrong argument: the message and the usage on the standard error stream, status 2.
usage_error() {
  echo "${0##*/}: $*" >&2
  echo >&2
  usage >&2
  exit 2
}

# Network namespaces, mounts and runs as other users need root. A user who is not root
# runs such a step through sudo, with the environment kept (the first time, the script
# says so). Whatever the step writes then belongs to root.
sudo_note() {
  if [[ -z ${FISK_SUDO_SAID:-} ]]; then
    echo "${0##*/}: not root: running ${1##*/} through sudo (what it writes belongs to root)" >&2
    export FISK_SUDO_SAID=1
  fi
}
as_root() {
  if [[ $(id -u) == 0 ]]; then
    "$@"
  else
    sudo_note "$1"
    sudo --preserve-env "$@"
  fi
}
exec_as_root() {
  if [[ $(id -u) == 0 ]]; then
    exec "$@"
  fi
  sudo_note "$1"
  exec sudo --preserve-env "$@"
}

# True inside a network namespace of the kind netns-run makes: a named one (ip netns),
# never the machine's own, with no default route. Programs that may reach the RNDIS
# networks run only there.
in_private_namespace() {
  [[ -n $(ip netns identify 2>/dev/null) ]] && ! ip route show default 2>/dev/null | grep -q .
}

# Makes sure the calling script runs in a private network namespace: outside one, runs it
# ($0) again under tools/netns/netns-run, which gives it a process namespace of its own as
# well (a Wine process can outlive the program with its main thread gone and hold the
# caller's output open: the end of the process namespace takes it along). Sets
# own_namespace to 1 in such a re-run, to 0 where the caller's namespace was private
# already. The namespaces need root: through sudo for another user.
enter_private_namespace() {
  if ! in_private_namespace; then
    export FISK_OWN_NAMESPACE=1
    local tools
    tools=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tools" && pwd)
    exec_as_root "$tools/netns/netns-run" -- "$0" "$@"
  fi
  own_namespace=${FISK_OWN_NAMESPACE:-0}
  unset FISK_OWN_NAMESPACE
}

# A new Wine prefix made smaller: wineboot copies Wine's own programs and DLLs into it
# (about 600 MB, most of it debugging information), yet Wine runs those from its
# installation, never from the prefix (a process's maps show them there); the copies
# serve only programs that look at the files. They lose their debugging information:
# STRIP is the binutils strip of the prefix's architecture.
slim_prefix() {
  local prefix=$1 strip=$2
  find "$prefix/drive_c/windows" -type f \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' -o -iname '*.sys' \
    -o -iname '*.ocx' -o -iname '*.acm' -o -iname '*.cpl' -o -iname '*.ax' -o -iname '*.ds' -o -iname '*.tlb' \) \
    -print0 | xargs -0 -r -n 64 -P "$(nproc)" "$strip" --strip-debug 2>/dev/null || true
}

# Makes the Wine prefix $WINEPREFIX once, when it has no registry yet; a run that comes
# meanwhile waits for the first (a lock file beside the prefix). NOTE is what the script
# says while it happens, STRIP the strip of the prefix's architecture (slim_prefix), and
# the rest is the command that makes the prefix and waits for its wine server.
make_prefix_once() {
  local note=$1 strip=$2
  shift 2
  [[ -f $WINEPREFIX/system.reg ]] && return 0
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    [[ -f $WINEPREFIX/system.reg ]] && exit 0
    echo "${0##*/}: $note" >&2
    "$@" || true
    [[ -f $WINEPREFIX/system.reg ]] || { echo "${0##*/}: could not make the prefix $WINEPREFIX" >&2; exit 1; }
    slim_prefix "$WINEPREFIX" "$strip"
  ) 9>"$WINEPREFIX.lock"
}
