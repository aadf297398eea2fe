#!/usr/bin/env bash
# A private print server for the end-to-end tests: Debian's cupsd with its own configuration,
# spool, log, cache, state and socket under one folder, and one queue that writes PDF files through
# Debian's cups-pdf into that folder. Clients reach it with CUPS_SERVER set to the socket; the
# system's print server, its configuration and its port are left alone.
#
# Usage: private_cups.sh start|stop|status
#   start   starts the server unless one is running already (starting needs root: cups-pdf runs as
#           root); prints "socket=PATH", "queue=NAME", "output=FOLDER" and "started=yes|no".
#           Exit status 0 running, 77 none running and not root, 1 it could not be started.
#   stop    stops a server this script started and removes its folder.
#   status  exit status 0 when a server answers on the socket.
# The folder is $QUILLORA_CUPS_DIR, /run/quillora-cups unless set.
#
# cups-pdf reads its configuration file from /etc/cups only, so the queue's own PPD sets the output,
# spool and log folders instead (cups-pdf reads its settings from the PPD too). A PPD value cannot
# hold a '/', so the folders are given relative to the server's working folder, which cupsd and
# the backends it starts keep: cupsd is started in the private folder.
set -euo pipefail

dir=${QUILLORA_CUPS_DIR:-/run/quillora-cups}
sock=$dir/cups.sock
queue=QuilloraPDF
# No /etc/cups/cups-pdf-<name>.conf exists for this name, so the system's cups-pdf settings do not
# apply to the queue.
device=cups-pdf:/quillora-private

answers() {
  [ -S "$sock" ] && CUPS_SERVER=$sock lpstat -r 2>/dev/null | grep -q "scheduler is running"
}

report() {
  echo "socket=$sock"
  echo "queue=$queue"
  echo "output=$dir/pdf-out"
  echo "started=$1"
}

write_config() {
  cat >"$dir/conf/cups-files.conf" <<EOF
SystemGroup root
User lp
Group lp
PeerCred on
ServerRoot $dir/conf
RequestRoot $dir/spool
TempDir $dir/tmp
CacheDir $dir/cache
StateDir $dir/state
Printcap $dir/state/printcap
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
EOF
  # Only the socket; no port, no browsing, no web pages. Jobs are created by the person the socket's
  # peer credentials name, so no client prints under another's name; only root administers.
  cat >"$dir/conf/cupsd.conf" <<EOF
LogLevel info
Listen $sock
Browsing Off
BrowseLocalProtocols none
WebInterface No
DefaultAuthType Basic
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    AuthType Default
    Require valid-user
    Order deny,allow
  </Limit>
  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications Reprocess-Job Cancel-Current-Job Suspend-Current-Job Resume-Job Cancel-My-Jobs Close-Job CUPS-Move-Job CUPS-Get-Document Cancel-Job CUPS-Authenticate-Job>
    AuthType Default
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default CUPS-Get-Devices Pause-Printer Resume-Printer Enable-Printer Disable-Printer Pause-Printer-After-Current-Job Hold-New-Jobs Release-Held-New-Jobs Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer Startup-Printer Promote-Job Schedule-Job-After Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
  # Debian's cups-pdf PPD with the folders of this server (relative to its working folder).
  {
    cat /usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd
    cat <<'EOF'

*OpenGroup: PrivateFolders/Private folders
*OpenUI *Out/Output folder: PickOne
*DefaultOut: pdf-out
*Out pdf-out/pdf-out: ""
*CloseUI: *Out
*OpenUI *Spool/Spool folder: PickOne
*DefaultSpool: pdf-spool
*Spool pdf-spool/pdf-spool: ""
*CloseUI: *Spool
*OpenUI *Log/Log folder: PickOne
*DefaultLog: pdf-log
*Log pdf-log/pdf-log: ""
*CloseUI: *Log
*OpenUI *AnonDirName/Anonymous folder: PickOne
*DefaultAnonDirName: pdf-out
*AnonDirName pdf-out/pdf-out: ""
*CloseUI: *AnonDirName
*OpenUI *Label/Job number in the file name: PickOne
*DefaultLabel: 2
*Label 2/Always: ""
*CloseUI: *Label
*CloseGroup: PrivateFolders
EOF
  } >"$dir/conf/quillora.ppd"
}

start() {
  if answers; then
    report no
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "private_cups.sh: no private print server answers on $sock, and starting one needs root" >&2
    return 77
  fi
  for tool in cupsd lpadmin lpstat /usr/lib/cups/backend/cups-pdf /usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd; do
    command -v "$tool" >/dev/null || [ -e "$tool" ] ||
      { echo "private_cups.sh: $tool is missing (Debian's cups and printer-driver-cups-pdf)" >&2; return 1; }
  done
  # A folder left by an earlier run is ours only when root owns it and it is no link.
  if [ -e "$dir" ] || [ -L "$dir" ]; then
    if [ -L "$dir" ] || [ ! -d "$dir" ] || [ "$(stat -c %u "$dir")" -ne 0 ]; then
      echo "private_cups.sh: $dir is not a folder of root's; not touching it" >&2
      return 1
    fi
    stop_server
    rm -rf "$dir"
  fi
  mkdir -m 755 "$dir"
  mkdir -m 755 "$dir/conf" "$dir/log" "$dir/state"
  mkdir -m 700 "$dir/pdf-log"
  mkdir -m 751 "$dir/pdf-spool"
  # Every user's PDF lands here, owned by that user and readable by that user only.
  mkdir -m 1777 "$dir/pdf-out"
  install -d -m 1770 -o root -g lp "$dir/tmp"
  write_config
  (cd "$dir" && exec setsid cupsd -f -c "$dir/conf/cupsd.conf" -s "$dir/conf/cups-files.conf" \
    </dev/null >"$dir/log/cupsd.out" 2>&1) &
  echo $! >"$dir/cupsd.pid"
  for _ in $(seq 1 100); do
    answers && break
    kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null || break
    sleep 0.1
  done
  if ! answers; then
    echo "private_cups.sh: cupsd did not start:" >&2
    cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null || true
    return 1
  fi
  # lpadmin warns that PPD drivers are deprecated; the queue works all the same. cups-pdf takes
  # PostScript: the queue makes it with cairo, which keeps the fonts as fonts (so the text of the
  # PDF that comes out can be read), as Debian's cups-pdf notes advise.
  CUPS_SERVER=$sock lpadmin -p "$queue" -E -v "$device" -P "$dir/conf/quillora.ppd" \
    -D "Quillora test printer" -o printer-is-shared=false -o pdftops-renderer-default=pdftocairo 2>/dev/null
  CUPS_SERVER=$sock lpadmin -d "$queue"
  report yes
}

# Stops the cupsd whose process id this script wrote, when it is still that program.
stop_server() {
  local pid
  pid=$(cat "$dir/cupsd.pid" 2>/dev/null) || return 0
  [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(command -v cupsd)" ] || return 0
  kill "$pid"
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

case "${1:-}" in
  start) start ;;
  stop)
    if [ -d "$dir" ] && [ ! -L "$dir" ] && [ -O "$dir" ]; then
      stop_server
      rm -rf "$dir"
    fi
    ;;
  status) answers ;;
  *)
    echo "usage: private_cups.sh start|stop|status" >&2
    exit 2
    ;;
esac
