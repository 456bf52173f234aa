#!/usr/bin/env bash
# Runs a command in a private sandbox for the client's end-to-end tests and demo:
#   scripts/sandbox.sh [--display-passthrough] -- COMMAND...
# A private mount and network namespace (only loopback, so nothing leaves the machine), a hosts
# file for the stand-in hosts, a test CA trusted through the system bundle, private HOME and XDG
# folders, an X display with a window manager, compositor and tray host (or the user's display with
# --display-passthrough), a session bus, the stand-in HTTPS servers and a recording "browser".
# Exits with the command's exit code and leaves nothing running or mounted behind.
#
# Environment read: SANDBOX_KEEP=1 keeps the sandbox folder; SANDBOX_SITE_HOST, SANDBOX_ID_HOST,
# SANDBOX_COMPANION_HOST override the stand-in host names (defaults: the build's defaults);
# SANDBOX_PYTHON the Python that runs the harness (default: python3 on PATH);
# ZANDREL_E2E_TIME_SCALE stretches the set-up's time-outs as the harness's.
# See tests/e2e/README.md.
set -euo pipefail

self=$(readlink -f "${BASH_SOURCE[0]}")
root=$(dirname "$(dirname "$self")")
harness=$root/tests/e2e/harness
python=${SANDBOX_PYTHON:-$(command -v python3)}

usage() {
  echo "usage: scripts/sandbox.sh [--display-passthrough] -- COMMAND [ARGS...]"
}

die() {
  echo "sandbox: $*" >&2
  rc=2
  exit 2
}

if [[ ${1:-} != --inner ]]; then
  passthrough=0
  while [[ $# -gt 0 ]]; do
    case $1 in
    --display-passthrough) passthrough=1 ;;
    -h | --help) usage && exit 0 ;;
    --) shift && break ;;
    *) usage >&2 && exit 2 ;;
    esac
    shift
  done
  [[ $# -gt 0 ]] || { usage >&2 && exit 2; }
  [[ $(id -u) -eq 0 ]] || die "needs root (private mount and network namespaces)"
  for tool in unshare ip openssl setpriv "$python"; do
    command -v "$tool" >/dev/null || die "missing $tool"
  done
  # A background job of a script starts with SIGINT ignored, and bash cannot trap a signal
  # ignored on entry: reset them so the clean-up always runs.
  exec env --default-signal=INT,TERM,HUP unshare --mount --net --propagation private -- \
    bash "$self" --inner "$passthrough" "$@"
fi
shift
passthrough=$1
shift

site_host=${SANDBOX_SITE_HOST:-zandrel.test}
id_host=${SANDBOX_ID_HOST:-id.zandrel.test}
companion_host=${SANDBOX_COMPANION_HOST:-companion.zandrel.test}
site_addr=127.0.0.2
id_addr=127.0.0.3
companion_addr=127.0.0.4

# Folders of sandboxes that were killed outright (no trap runs on SIGKILL).
for stale in /tmp/zandrel-sandbox.*/owner; do
  [[ -f $stale ]] || continue
  read -r owner <"$stale" || continue
  [[ -d /proc/$owner ]] || rm -rf "$(dirname "$stale")"
done

dir=$(mktemp -d /tmp/zandrel-sandbox.XXXXXX)
echo "$$" >"$dir/owner"
logs=$dir/logs
reports=$dir/reports
daemons=()
cmd_pid=
rc=2 # until the command runs: the sandbox could not be set up
mounted=()

# Ends every process left in this network namespace: daemonized helpers and the client's own
# children included, since nothing outside the sandbox shares the namespace.
sweep_namespace() {
  local pass p pid left stat
  for pass in TERM TERM TERM TERM TERM TERM TERM TERM TERM TERM KILL; do
    left=0
    for p in /proc/[0-9]*; do
      pid=${p#/proc/}
      [[ $pid == "$$" ]] && continue
      [[ $p/ns/net -ef /proc/$$/ns/net ]] || continue
      read -r stat <"$p/stat" 2>/dev/null || continue
      [[ $stat =~ \)\ Z\  ]] && continue
      left=1
      if [[ $pass == KILL ]]; then
        kill -KILL "$pid" 2>/dev/null
      elif [[ $pass == TERM && ${signalled[$pid]:-} != 1 ]]; then
        kill -TERM "$pid" 2>/dev/null
        signalled[$pid]=1
      fi
    done
    [[ $left == 0 ]] && return 0
    sleep 0.3
  done
}

cleanup() {
  set +e
  trap - EXIT
  trap '' INT TERM HUP # a second Ctrl-C must not cut the clean-up short
  declare -gA signalled=()
  if [[ -n $cmd_pid ]] && kill -0 "$cmd_pid" 2>/dev/null; then
    kill -TERM "$cmd_pid" 2>/dev/null
    for _ in $(seq 50); do
      kill -0 "$cmd_pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  # The client first, then the service and the display it was using.
  local pid
  for pid in "${daemons[@]}"; do
    kill -TERM "$pid" 2>/dev/null
  done
  sweep_namespace
  wait 2>/dev/null
  local m
  for m in "${mounted[@]}"; do
    umount "$m" 2>/dev/null
  done
  if [[ ${SANDBOX_KEEP:-0} == 1 ]]; then
    rm -f "$dir/owner"
    echo "sandbox: kept $dir" >&2
  else
    rm -rf "$dir"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'rc=130; exit' INT
trap 'rc=143; exit' TERM
trap 'rc=129; exit' HUP

# Runs a program that dies with this shell even when the shell is killed outright (SIGKILL, as
# CTest does on a time-out), when no trap runs.
guarded() {
  exec setpriv --pdeathsig KILL -- "$@"
}

show_log() {
  [[ -s $logs/$1 ]] && sed 's/^/  | /' "$logs/$1" | tail -n 20 >&2
  return 0
}

# $1 seconds stretched like the e2e harness's time-outs (ZANDREL_E2E_TIME_SCALE), whole.
stretched() {
  awk -v t="$1" -v s="${ZANDREL_E2E_TIME_SCALE:-1}" 'BEGIN { s += 0; printf "%d", t * (s > 1 ? s : 1) + 0.5 }'
}

# Waits up to $1 seconds (stretched) for the command in the remaining arguments to succeed.
wait_for() {
  local limit
  limit=$(stretched "$1")
  shift
  local deadline=$((SECONDS + limit))
  until "$@" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

bind_over() {
  mount --bind "$1" "$2" || die "cannot bind $1 over $2"
  mounted+=("$2")
}

mkdir -p "$logs" "$reports" "$dir"/{home,config,data/applications,cache,state,tmp,ca,etc,www,update}
install -d -m 0700 "$dir/run"

# Network: loopback only. The resolver's address-config check needs an IPv4 address besides
# 127.0.0.1, or every name lookup fails.
ip link set lo up
for addr in $site_addr $id_addr $companion_addr; do
  ip addr add "$addr/32" dev lo
done

cat >"$dir/etc/hosts" <<EOF
127.0.0.1 localhost
::1 localhost ip6-localhost ip6-loopback
$site_addr $site_host
$id_addr $id_host
$companion_addr $companion_host
EOF
bind_over "$dir/etc/hosts" /etc/hosts
# No name server is reachable anyway; a local one refuses at once instead of timing out.
echo "nameserver 127.0.0.1" >"$dir/etc/resolv.conf"
if [[ -e /etc/resolv.conf ]]; then
  bind_over "$dir/etc/resolv.conf" /etc/resolv.conf
fi

# Test CA and one server certificate for the three hosts, trusted through the system bundle
# (GnuTLS in glib-networking, libcurl and OpenSSL all read that one file).
system_bundle=/etc/ssl/certs/ca-certificates.crt
(
  cd "$dir/ca"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -keyout ca.key -out ca.pem -subj "/CN=Zandrel sandbox test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout server.key -out server.csr -subj "/CN=$site_host"
  cat >server.ext <<EOF
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
subjectAltName=DNS:$site_host,DNS:$id_host,DNS:$companion_host,IP:$site_addr,IP:$id_addr,\
IP:$companion_addr
EOF
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out server.pem
  if [[ -f $system_bundle ]]; then
    cat "$system_bundle" ca.pem >bundle.pem
  else
    cp ca.pem bundle.pem
  fi
) >"$logs/openssl.log" 2>&1 || {
  show_log openssl.log
  die "making the test CA failed"
}
if [[ -f $system_bundle ]]; then
  bind_over "$dir/ca/bundle.pem" "$system_bundle"
elif [[ -d /etc/ssl/certs ]]; then
  # Without ca-certificates there is no file to cover: the test CA alone, in a folder of ours.
  mkdir "$dir/ca/certs"
  cp "$dir/ca/bundle.pem" "$dir/ca/certs/ca-certificates.crt"
  bind_over "$dir/ca/certs" /etc/ssl/certs
else
  die "no /etc/ssl/certs to put the test CA in (install ca-certificates)"
fi

orig_home=$HOME
export HOME=$dir/home
export XDG_CONFIG_HOME=$dir/config
export XDG_DATA_HOME=$dir/data
export XDG_CACHE_HOME=$dir/cache
export XDG_STATE_HOME=$dir/state
export XDG_RUNTIME_DIR=$dir/run
export TMPDIR=$dir/tmp
export SANDBOX_DIR=$dir
export SANDBOX_REPORTS=$reports
export SANDBOX_CA_FILE=$dir/ca/ca.pem
export SANDBOX_SITE_URL=https://$site_host
export SANDBOX_ID_URL=https://$id_host
export SANDBOX_COMPANION_HOST=$companion_host
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY SESSION_MANAGER XDG_SESSION_ID XDG_SESSION_TYPE

# 0: the Xvfb of pid $2 serves display :$1; 1: not yet; 2: it ended (another one took :$1).
xvfb_state() {
  kill -0 "$2" 2>/dev/null || return 2
  local lock
  read -r lock 2>/dev/null <"/tmp/.X$1-lock" || return 1
  [[ $lock == "$2" ]] || return 1
  DISPLAY=:$1 "$python" "$harness/xwait.py" --timeout 0 ready || return 1
}

# A display number of our own. Xvfb's lock file decides between sandboxes starting at once
# (-displayfd takes no lock, and a server in another network namespace would then replace the
# socket file of a display in use).
start_xvfb() {
  local n pid state deadline
  for ((n = 20; n < 400; n++)); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    guarded Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >>"$logs/xvfb.log" 2>&1 &
    pid=$!
    deadline=$((SECONDS + $(stretched 15)))
    while :; do
      state=0
      xvfb_state "$n" "$pid" || state=$?
      [[ $state == 1 && $SECONDS -lt $deadline ]] || break
      sleep 0.05
    done
    if [[ $state == 0 ]]; then
      daemons+=("$pid")
      export DISPLAY=:$n
      return 0
    fi
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [[ $state == 2 ]] || return 1
  done
  return 1
}

local_display() {
  [[ ${1:-} =~ ^(unix)?:[0-9]+(\.[0-9]+)?$ ]]
}

if [[ $passthrough == 1 && -n ${DISPLAY:-} ]]; then
  # The display's filesystem socket is reachable from this namespace; a TCP display is not.
  local_display "$DISPLAY" ||
    die "--display-passthrough needs a local display, not DISPLAY=$DISPLAY"
  if [[ -z ${XAUTHORITY:-} && -f $orig_home/.Xauthority ]]; then
    export XAUTHORITY=$orig_home/.Xauthority
  fi
  export SANDBOX_HEADLESS=0
  keep_bus=0
  [[ ${DBUS_SESSION_BUS_ADDRESS:-} == unix:path=* ]] && keep_bus=1
else
  unset XAUTHORITY
  export SANDBOX_HEADLESS=1
  keep_bus=0
  start_xvfb || {
    show_log xvfb.log
    die "Xvfb did not start"
  }
  xwait() { "$python" "$harness/xwait.py" --timeout "$(stretched 15)" "$@"; }
  guarded openbox --sm-disable >"$logs/openbox.log" 2>&1 &
  daemons+=($!)
  xwait wm || {
    show_log openbox.log
    die "openbox did not start"
  }
  guarded xcompmgr -n >"$logs/xcompmgr.log" 2>&1 &
  daemons+=($!)
  xwait selection _NET_WM_CM_S0 || {
    show_log xcompmgr.log
    die "xcompmgr did not start"
  }
  guarded trayer --edge top --align right --widthtype request --height 24 --transparent false \
    --SetDockType true >"$logs/trayer.log" 2>&1 &
  daemons+=($!)
  xwait selection _NET_SYSTEM_TRAY_S0 || {
    show_log trayer.log
    die "trayer did not start"
  }
fi

if [[ $keep_bus == 0 ]]; then
  bus=$XDG_RUNTIME_DIR/bus
  guarded dbus-daemon --session --nofork --nopidfile --address="unix:path=$bus" \
    >"$logs/dbus.log" 2>&1 &
  daemons+=($!)
  wait_for 10 test -S "$bus" || {
    show_log dbus.log
    die "the session bus did not start"
  }
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$bus
fi

guarded "$python" "$harness/standin.py" --sandbox "$dir" --cert "$dir/ca/server.pem" \
  --key "$dir/ca/server.key" --ready "$dir/standin.ready" \
  --serve "site=$site_host@$site_addr" --serve "id=$id_host@$id_addr" \
  --serve "companion=$companion_host@$companion_addr" >"$logs/standin.log" 2>&1 &
daemons+=($!)
wait_for 15 test -e "$dir/standin.ready" || {
  show_log standin.log
  die "the stand-in servers did not start"
}

# The recording browser, the default handler GIO picks for web links.
desktop=$(<"$harness/zandrel-recorder.desktop")
quote() { printf '"%s"' "${1//\"/\\\"}"; }
exec_line="$(quote "$python") $(quote "$harness/recorder.py") --reports $(quote "$reports")"
desktop=${desktop//@EXEC@/$exec_line}
printf '%s\n' "$desktop" >"$XDG_DATA_HOME/applications/zandrel-recorder.desktop"
{
  echo "[Default Applications]"
  for type in x-scheme-handler/http x-scheme-handler/https x-scheme-handler/mailto text/html; do
    echo "$type=zandrel-recorder.desktop"
  done
} >"$XDG_CONFIG_HOME/mimeapps.list"

guarded "$@" <&0 &
cmd_pid=$!
set +e
wait "$cmd_pid"
rc=$?
cmd_pid=
exit "$rc"
