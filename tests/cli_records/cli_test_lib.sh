# Shared by the quillora-cli shell tests: $CLI is the tool under test, the current folder a scratch
# folder. fail counts a failure; expect CODE ARGS... runs the tool and checks its exit status
# (its output stays in out.txt and err.txt); contains FILE TEXT checks a file for a text.
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect() {
  local want=$1; shift
  "$CLI" "$@" >out.txt 2>err.txt
  local got=$?
  if [ "$got" -ne "$want" ]; then
    fail "quillora-cli $* exited $got, expected $want"
    sed 's/^/  | /' out.txt err.txt >&2
  fi
}
contains() { grep -qF -- "$2" "$1" || fail "$1 lacks '$2'"; }
# The headline of a plainly valid file: the status line's words with nothing after them.
VALID_HEADLINE='^Signature is valid\. Checked [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}\.$'
plainly_valid() { grep -qE "$VALID_HEADLINE" "$1" || fail "$1 does not say plainly that the file is valid"; }
not_plainly_valid() { grep -qE "$VALID_HEADLINE" "$1" && fail "$1 says plainly that the file is valid"; }
