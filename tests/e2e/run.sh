#!/usr/bin/env bash
# Runs one end-to-end test the way assistive technology meets the program: a private X server, a
# private session bus with the accessibility bus on it, Qt's accessibility forced on, and private
# settings, data and home folders. The Python test drives the program through AT-SPI.
# Usage: run.sh TEST.py QUILLORA QUILLORA_CLI
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: run.sh TEST.py QUILLORA QUILLORA_CLI" >&2; exit 2; }
test_py=$(realpath "$1")
here=$(dirname "$(realpath "$0")")

for tool in Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/dev.sh setup installs it)" >&2; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "run.sh: python3-pyatspi is missing" >&2; exit 1; }

# The screen: 1280x900, or what a line "# screen: WIDTHxHEIGHT" in the test asks for.
screen=$(sed -n 's/^# screen: *\([0-9]*x[0-9]*\) *$/\1/p' "$test_py" | head -n 1)
screen=${screen:-1280x900}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillora-e2e.XXXXXX")
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  if [ -n "${QUILLORA_E2E_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A private X server on a free display. Other programs on the machine start X servers too: a
# display is taken only when its server is still running once its socket is there.
display=""
for _ in $(seq 1 30); do
  d=$(( 200 + RANDOM % 700 ))
  [ -e "/tmp/.X$d-lock" ] || [ -e "/tmp/.X11-unix/X$d" ] && continue
  Xvfb ":$d" -screen 0 "${screen}x24" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 50); do
    [ -S "/tmp/.X11-unix/X$d" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  sleep 0.3
  if kill -0 "$xvfb_pid" 2>/dev/null && [ -S "/tmp/.X11-unix/X$d" ]; then display=":$d"; break; fi
  kill "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
[ -n "$display" ] || { echo "run.sh: no X server could be started" >&2; cat "$work/xvfb.log" >&2; exit 1; }

mkdir -p "$work/home" "$work/config" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
export DISPLAY="$display"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 QT_QPA_PLATFORM=xcb
export NO_AT_BRIDGE=0 GTK_A11Y=atspi
export PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}"
export QUILLORA_E2E_SCREEN="$screen" QUILLORA_E2E_WORK="$work" QUILLORA_E2E_PROGRAM=$(realpath "$2") QUILLORA_E2E_CLI=$(realpath "$3")

dbus-run-session -- bash -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$QUILLORA_E2E_WORK/at-spi.log" 2>&1 &
  launcher=$!
  status=0
  /usr/bin/python3 "$1" || status=$?
  kill $launcher 2>/dev/null || true
  exit $status
' _ "$test_py" 2> >(grep -v "Failed to set fd limit" >&2)
