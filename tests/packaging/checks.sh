# Shared by the packaging checks: failures are counted, checks whose tool is missing are listed,
# and finish exits 1 on any failure, 77 (skipped) when a tool was missing, else 0.
failures=0
missing=()

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# have TOOL PACKAGE: true when TOOL is on the PATH, else notes it as missing.
have() {
  command -v "$1" >/dev/null 2>&1 && return 0
  missing+=("$1 (Debian package $2)")
  return 1
}

# expect_output TEXT COMMAND...: the command succeeds and prints exactly TEXT.
expect_output() {
  local want=$1 got
  shift
  got=$("$@" 2>&1) || fail "'$*' exits with $?"
  [ "$got" = "$want" ] || fail "'$*' prints '$got', not '$want'"
}

# expect_first_line PREFIX COMMAND...: the command succeeds and its first line starts with PREFIX.
expect_first_line() {
  local want=$1 got
  shift
  got=$("$@" 2>&1) || fail "'$*' exits with $?"
  [[ "$(head -n1 <<<"$got")" == "$want"* ]] || fail "'$*' begins '$(head -n1 <<<"$got")'"
}

finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    printf 'SKIPPED, tool missing: %s\n' "${missing[@]}"
    echo "(scripts/dev.sh setup installs them)"
    exit 77
  fi
  echo "all checks passed"
  exit 0
}
