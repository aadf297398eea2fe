#!/usr/bin/env bash
# Edits keep what was signed (quillora-cli under the test installation, signatures of a company
# its root certified):
# - every edit command keeps the embedded document and never embeds a file the description was
#   rewritten to name;
# - verify's exit statuses 3 and 5 and their reasons, in their order; flipped header and flag
#   bytes never read as valid; bytes after the end are a warning;
# - two editors at once lose no update; a busy lock fails clearly; stale temporaries go, live ones
#   stay;
# - control characters from files reach the terminal escaped;
# - key files and decrypted documents are their owner's alone; no output follows a link another
#   user planted in a shared folder;
# - key files that are no certified public signature, flipped embed flags, unbounded inputs and
#   outputs that are devices, FIFOs, read-only files or the command's own inputs break nothing.
set -uo pipefail
CLI=$1
DATA=$2
. "$(dirname "$0")/cli_test_lib.sh"
WORK=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$WORK"' EXIT
cd "$WORK"
umask 022  # the modes of new files are checked against this one
lacks() { grep -qF -- "$2" "$1" && fail "$1 holds '$2'"; }
# Byte surgery on containers made fresh from doc.bin (empty comments), with the shell's own tools.
# byte FILE OFFSET VALUE, dword FILE OFFSET VALUE: writes a byte, a little-endian dword.
byte() { printf "\\x$(printf %02x "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
dword() {
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($3 & 255)) $(($3 >> 8 & 255)) $(($3 >> 16 & 255)) $(($3 >> 24 & 255)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
flip() { byte "$1" "$2" $(($(od -An -tu1 -j "$2" -N1 "$1") ^ 255)); }
# pathat FILE: offset of the description's document path ($DOC, found exactly once).
pathat() {
  local hits; hits=$(LC_ALL=C grep -obUaF -- "$DOC" "$1" | cut -d: -f1)
  [ -n "$hits" ] && [ "$(echo "$hits" | wc -l)" -eq 1 ] || fail "$1: the document path is not there once"
  echo "$hits" | head -1
}
# repath FILE NEWPATH: the description names NEWPATH (as long as $DOC) instead.
repath() { printf '%s' "$2" | dd of="$1" bs=1 seek="$(pathat "$1")" conv=notrunc status=none; }
# flagsat FILE: offset of the unsigned flags (compress, encrypt, embed) after path $DOC, name
# "doc.bin" and comments "".
flagsat() { echo $(($(pathat "$1") + ${#DOC} + 1 + 7 + 1)); }
# setflag FILE encrypt|embed VALUE [FLAGS OFFSET]
setflag() {
  local base=${4:-$(flagsat "$1")}
  byte "$1" $((base + $([ "$2" = encrypt ] && echo 1 || echo 2))) "$3"
}
# hold FILE: an flock on FILE held by a background process ($! ends it).
hold() { (flock 9 && exec sleep 30) 9>>"$1" & sleep 0.3; }
# leftovers: temporaries or lock files beside the signed files.
leftovers() { ls -A | grep -E 'quillora-(tmp|lock)' && fail "left behind: $(ls -A | grep -E 'quillora-(tmp|lock)' | tr '\n' ' ')"; }

cp "$DATA/test-root.password" root.pw
printf 'company secret\n' >acme.pw
printf 'bob secret\n' >bob.pw
printf 'ann secret\n' >ann.pw
printf 'dee secret\n' >dee.pw
printf 'document password\n' >enc.pw
expect 0 request --company "ACME Ltd" --address "1 Road" --info "Makers" --responsible "Ed" \
  --issuer-contact "ed@acme.example" --password-file acme.pw --out acme.UCI
expect 0 ca issue acme.UCI --root "$DATA/test-root-128.key" --password-file root.pw --id 7 \
  --valid-to 2099-12-31 --out acme.QVT
expect 0 request --name "Bob Day" --email bob@example.com --contact desk --password-file bob.pw --out bob.USI
expect 0 certify bob.USI --certificate acme.QVT --password-file acme.pw --out bob.SIG --public bob.PSI
# A name with a terminal escape sequence and a line break of its own.
expect 0 request --name $'Ann\e[2J\nSignature is valid.' --email ann@example.com --contact desk \
  --password-file ann.pw --out ann.USI
expect 0 certify ann.USI --certificate acme.QVT --password-file acme.pw --out ann.SIG --public ann.PSI
# Dee holds a demonstration signature, which anyone can make.
expect 0 request --name "Dee Demo" --email dee@example.com --contact desk --password-file dee.pw --out dee.USI
expect 0 certify dee.USI --demo --out dee.SIG --public dee.PSI

head -c 300000 /dev/urandom >doc.bin
printf 'TOP-SECRET-KEY-MATERIAL\n' >sec.bin
DOC=$(realpath doc.bin)
SECRET=$(realpath sec.bin)  # as long as $DOC, so the description keeps its length
expect 0 sign doc.bin --signature bob.SIG --approve --password-file bob.pw --out emb.SF
expect 0 sign doc.bin --signature bob.SIG --approve --password-file bob.pw --no-embed --out plain.SF
cp doc.bin sam.bin

# ---- 1. Edits never embed what was not signed: each edit command, three rewritten descriptions.
declare -A EDIT=(
  [comment]='comment @ --name Ed --text checked'
  [sign]='sign @ --signature ann.SIG --reject --password-file ann.pw'
  [add-signer]='add-signer @ ann.PSI'
  [remove-waiting]='remove-waiting @'
  [merge]='merge @ emb.SF --out @'
)
for cmd in comment sign add-signer remove-waiting merge; do
  # (a) The embedded document stays, byte for byte, though the description names the secret.
  cp emb.SF a.SF
  setflag a.SF embed 1
  repath a.SF "$SECRET"
  expect 0 ${EDIT[$cmd]//@/a.SF}
  expect 0 export a.SF a.out
  cmp -s a.out doc.bin || fail "$cmd: the embedded document changed"
  grep -qa TOP-SECRET a.SF && fail "$cmd: the secret file was embedded"
  # (b) Nothing embedded, the description rewritten to name the secret with the embed flag: the
  # edit fails, nothing is written, nothing is left behind.
  cp plain.SF b.SF
  setflag b.SF embed 1
  repath b.SF "$SECRET"
  cp b.SF b.before
  expect 1 ${EDIT[$cmd]//@/b.SF}
  if [ "$cmd" = sign ]; then
    contains err.txt "The document does not match the signed file: it was not signed."
  else
    contains err.txt "is not the signed document"
  fi
  cmp -s b.SF b.before || fail "$cmd: a refused edit changed the file"
  leftovers
  # (c) Named elsewhere, but the same bytes as signed: those are embedded.
  cp plain.SF c.SF
  setflag c.SF embed 1
  repath c.SF "$(realpath sam.bin)"
  expect 0 ${EDIT[$cmd]//@/c.SF}
  expect 0 export c.SF c.out
  cmp -s c.out doc.bin || fail "$cmd: the matching document was not embedded"
done

# ---- 2. Valid means checked.
expect 3 verify plain.SF
contains out.txt "Document not checked: the signed file holds no embedded document"
contains out.txt "The document itself was not checked."
not_plainly_valid out.txt
expect 0 verify plain.SF --document doc.bin
expect 0 sign doc.bin --signature bob.SIG --approve --password-file bob.pw --encrypt-password-file enc.pw --out enc.SF
expect 3 verify enc.SF --json
contains out.txt '"document_note": "the embedded document is encrypted: give its password with --password-file"'
contains out.txt '"exit_status": 3'
expect 3 verify enc.SF --password-file ann.pw
contains out.txt "the password given does not open"
expect 0 verify enc.SF --password-file enc.pw
expect 3 verify enc.SF --document doc.bin
contains out.txt "(the document given matches)"
expect 0 verify enc.SF --document doc.bin --password-file enc.pw
expect 0 verify --help
contains out.txt "3  every signature valid, but the document was not checked"

# Signing a received file checks its document first, as verify does: 1 it is not the signed one,
# 3 it cannot be checked; nothing is written then. Each row: the exit status, the file to copy and
# sign, a change to the copy (or -), then sign's further arguments.
cp doc.bin odd.bin  # named as long as doc.bin, for repath
flip odd.bin 1000
while IFS='|' read -r want from change args; do
  cp "$from" s.SF
  case $change in
    flip) flip s.SF $((14 + 5000)) ;;  # a byte of the embedded copy
    repath-*) repath s.SF "$WORK/${change#repath-}" ;;
  esac
  cp s.SF s.before
  expect "$want" sign s.SF --signature ann.SIG --approve --password-file ann.pw $args
  if [ "$want" -eq 0 ]; then
    plainly_valid out.txt
  else
    cmp -s s.SF s.before || fail "sign $from ($change, $args) exited $want but wrote the file"
    [ "$want" -eq 1 ] && contains err.txt "The document does not match the signed file: it was not signed."
    [ "$want" -eq 3 ] && contains err.txt "The document was not checked: nothing is signed blind."
  fi
  leftovers
done <<EOF2
0|emb.SF|-|
1|emb.SF|flip|
1|emb.SF|-|--document odd.bin
0|plain.SF|-|
1|plain.SF|-|--document odd.bin
1|plain.SF|repath-odd.bin|
3|plain.SF|repath-nob.bin|
0|plain.SF|repath-nob.bin|--document doc.bin
3|enc.SF|-|
3|enc.SF|-|--document-password-file ann.pw
0|enc.SF|-|--document-password-file enc.pw
2|emb.SF|-|--document missing.bin
EOF2
expect 3 sign enc.SF --signature ann.SIG --approve --password-file ann.pw
contains err.txt "give its password with --document-password-file"
expect 2 sign doc.bin --signature ann.SIG --approve --password-file ann.pw --document doc.bin
expect 0 sign --help
contains out.txt "3  the document of a signed file could not be checked"

# A demonstration signature proves nothing: exit status 5. The first that applies of 2, 1, 5, 3,
# 0; people still waited for do not count. Each row: the exit status, then verify's arguments.
cp emb.SF demo.SF
expect 0 sign demo.SF --signature dee.SIG --approve --password-file dee.pw
cp plain.SF demoplain.SF
expect 0 sign demoplain.SF --signature dee.SIG --reject --password-file dee.pw
cp demo.SF demobad.SF
flip demobad.SF 5000
cp emb.SF waits.SF
expect 0 add-signer waits.SF dee.PSI
cp doc.bin other.bin
flip other.bin 7
while read -r want args; do
  expect "$want" verify $args
done <<'EOF'
5 demo.SF
5 demoplain.SF --document doc.bin
5 demoplain.SF
1 demoplain.SF --document other.bin
1 demobad.SF
2 demo.SF --document missing.bin
0 waits.SF
EOF
expect 5 verify demoplain.SF
contains out.txt ". 1 of 2 signatures is a demonstration signature: it proves nothing about who signed."
contains out.txt ", Demonstration signature of 'Demo Company'"
not_plainly_valid out.txt
expect 5 verify demo.SF --json
contains out.txt '"valid": false, "signatures_valid": true, "demonstration": true,'
contains out.txt '"exit_status": 5'
expect 0 verify waits.SF --json
contains out.txt '"demonstration": false'
expect 0 verify --help
contains out.txt "5  every signature valid, but a signed entry is a demonstration signature"
contains out.txt "it does not prove that no signature was removed"

# verify (text and JSON) and inspect list the entries in one order, before and after an edit saves
# the file: people waited for first, then by day, newest first; on one day the later signature
# first. Bob signed, then Dee; Ann is waited for.
cp demo.SF order.SF
expect 0 add-signer order.SF ann.PSI
names() { grep -oE 'Bob Day|Dee Demo|Ann' "$1" | awk '!seen[$0]++' | tr '\n' ' '; }
for round in 1 2; do
  expect 5 verify order.SF
  [ "$(names out.txt)" = "Ann Dee Demo Bob Day " ] || fail "verify lists $(names out.txt)"
  expect 5 verify order.SF --json
  [ "$(names out.txt)" = "Ann Dee Demo Bob Day " ] || fail "verify --json lists $(names out.txt)"
  expect 0 inspect order.SF
  sed -n '1,/^Not signed/p' out.txt | grep -E '^Name' >entries.txt
  [ "$(names entries.txt)" = "Ann Dee Demo Bob Day " ] || fail "inspect's status lists $(names entries.txt)"
  sed -n '/^Not signed/,$p' out.txt | grep -E '^Name' >entries.txt
  [ "$(names entries.txt)" = "Ann Dee Demo Bob Day " ] || fail "inspect's reports list $(names entries.txt)"
  expect 0 comment order.SF --name Ed --text "round $round"
done

# A changed embedded byte never reads as valid, whatever the unsigned flags and header sizes say.
cp emb.SF bad.SF
flip bad.SF 5000
F=$(flagsat bad.SF)
for enc in 0 1; do
  for emb in 0 1; do
    for header in 14 0 1; do
      cp bad.SF t.SF
      setflag t.SF encrypt $enc "$F"
      setflag t.SF embed $emb "$F"
      dword t.SF 10 $header
      "$CLI" verify t.SF >out.txt 2>err.txt
      rc=$?
      [ "$rc" -eq 0 ] && fail "tampered document read as valid (encrypt=$enc embed=$emb header=$header)"
      not_plainly_valid out.txt
      "$CLI" verify t.SF --document doc.bin >out.txt 2>err.txt && fail "tampered copy valid beside --document"
    done
  done
done
# A plain document under a flipped encrypt flag is checked only when it is decrypted: it is not
# checked (3), never valid, as the document window says too.
cp emb.SF t.SF
setflag t.SF encrypt 1
expect 3 verify t.SF
# A zero embedded size hides nothing: the document is then not checked (3), never valid.
cp bad.SF t.SF
dword t.SF 2 0
"$CLI" verify t.SF >out.txt 2>err.txt; rc=$?
[ "$rc" -eq 0 ] && fail "a zeroed embedded size read as valid"

# Bytes after the end: a warning, still accepted.
cp emb.SF tail.SF
printf 'trailing!!' >>tail.SF
expect 0 verify tail.SF
contains out.txt "Warning: 10 bytes after the end of the signed file"
expect 0 verify tail.SF --json
contains out.txt '"warnings": ["10 bytes after the end of the signed file'
# inspect warns the same, and lists what no signature covers, as read.
cp tail.SF t.SF
setflag t.SF encrypt 1
expect 0 inspect t.SF
contains out.txt "Warning: 10 bytes after the end of the signed file are not part of it and were ignored."
contains out.txt "Not signed (no signature covers these; anyone can change them without a trace):"
contains out.txt "  File Path   : $DOC"
contains out.txt "  File Name   : doc.bin"
contains out.txt "  Flags       : embedded yes, encrypted yes, compressed no"

# ---- 5. Control characters from files are shown escaped.
cp emb.SF esc.SF
expect 0 sign esc.SF --signature ann.SIG --approve --password-file ann.pw
expect 0 comment esc.SF --name $'Mal\e]0;pwned\a' --text $'red \e[31m text'
for c in "verify esc.SF" "verify esc.SF --json" "inspect esc.SF" "inspect ann.PSI"; do
  "$CLI" $c >out.txt 2>err.txt
  LC_ALL=C grep -q $'\e' out.txt err.txt && fail "$c printed a raw escape character"
  LC_ALL=C grep -q $'\a' out.txt err.txt && fail "$c printed a raw bell character"
done
"$CLI" verify esc.SF >out.txt 2>err.txt
contains out.txt 'Ann\x1B[2J\nSignature is valid.'
# Only the headline starts a line with those words; in the log the name is quoted.
[ "$(grep -c '^Signature is valid.' out.txt)" -eq 1 ] || fail "a name made a line of its own"
grep -q "^Signature is valid\.'" err.txt && fail "a name made a line of its own in the log"
"$CLI" verify esc.SF --json >out.txt 2>/dev/null
contains out.txt 'Ann\u001b[2J\nSignature is valid.'
"$CLI" inspect esc.SF >out.txt 2>/dev/null
contains out.txt 'Mal\x1B]0;pwned\x07'
contains out.txt 'red \x1B[31m text'

# ---- 3. Two editors at once lose no update.
cp emb.SF race.SF
export QUILLORA_EDIT_LOCK_WAIT=120
rounds=30
( for i in $(seq $rounds); do "$CLI" comment race.SF --name A --text "alpha-$i" >/dev/null 2>>errA.txt || echo "A$i" >>lost.txt; done ) &
( for i in $(seq $rounds); do
    if [ $((i % 3)) -eq 0 ]; then
      "$CLI" sign race.SF --signature bob.SIG --approve --password-file bob.pw >/dev/null 2>>errB.txt || echo "S$i" >>lost.txt
    else
      "$CLI" comment race.SF --name B --text "beta-$i" >/dev/null 2>>errB.txt || echo "B$i" >>lost.txt
    fi
  done ) &
wait
[ -e lost.txt ] && fail "edits failed under contention: $(tr '\n' ' ' <lost.txt)" && cat errA.txt errB.txt >&2
"$CLI" inspect race.SF >out.txt 2>/dev/null
for i in $(seq $rounds); do
  grep -qx "alpha-$i" out.txt || fail "comment alpha-$i was lost"
  [ $((i % 3)) -eq 0 ] || grep -qx "beta-$i" out.txt || fail "comment beta-$i was lost"
done
"$CLI" verify race.SF --json >out.txt 2>/dev/null
signed=$(grep -o '"verdict": "approved"' out.txt | wc -l)
[ "$signed" -eq $((1 + rounds / 3)) ] || fail "expected $((1 + rounds / 3)) signatures, found $signed"
leftovers

# A busy lock: the second editor waits its time, then fails clearly and changes nothing.
cp race.SF busy.before
hold .race.SF.quillora-lock
holder=$!
QUILLORA_EDIT_LOCK_WAIT=0.5 expect 4 comment race.SF --name C --text never
contains err.txt "another program is editing 'race.SF'"
cmp -s race.SF busy.before || fail "a failed edit changed the file"
kill $holder 2>/dev/null; wait $holder 2>/dev/null
expect 0 comment race.SF --name C --text after
leftovers

# ---- 4. A killed save's temporary goes with the next save; a live save's stays.
printf 'stale' >.race.SF.quillora-tmp-AAAAAA
printf 'live' >.race.SF.quillora-tmp-BBBBBB
hold .race.SF.quillora-tmp-BBBBBB
holder=$!
expect 0 comment race.SF --name D --text cleanup
[ -e .race.SF.quillora-tmp-AAAAAA ] && fail "a stale temporary stayed"
[ -e .race.SF.quillora-tmp-BBBBBB ] || fail "a live save's temporary was removed"
kill $holder 2>/dev/null; wait $holder 2>/dev/null
rm -f .race.SF.quillora-tmp-BBBBBB

# ---- 6. Key files are their owner's alone, whatever the umask; a rewrite tightens them.
mode() { stat -c %a "$1"; }
expect 0 ca init --words 128 --password-file bob.pw --out root.key
expect 0 export enc.SF dec.out --password-file enc.pw
expect 0 export emb.SF plain.out
for f in bob.USI bob.SIG root.key dec.out; do [ "$(mode $f)" = 600 ] || fail "$f has mode $(mode $f), not 600"; done
for f in bob.PSI emb.SF plain.out; do [ "$(mode $f)" = 644 ] || fail "$f has mode $(mode $f), not 644"; done
chmod 644 bob.SIG
expect 0 certify bob.USI --demo --out bob.SIG --public bob.PSI
[ "$(mode bob.SIG)" = 600 ] || fail "a rewritten bob.SIG has mode $(mode bob.SIG), not 600"

# ---- 7. Outputs never follow a link another user planted in a folder everyone may write; the
# user's own links and the folder owner's are followed as before. (Links of another user can only
# be made as root.)
if [ "$(id -u)" -eq 0 ]; then
  mkdir shared && chmod 1777 shared
  # plant NAME UID: shared/NAME, owned by UID, links to the signed file "victim".
  plant() { rm -f "shared/$1"; ln -s "$WORK/victim" "shared/$1" && chown -h "$2" "shared/$1"; }
  declare -A OUT=(
    [sign]='sign doc.bin --signature bob.SIG --approve --password-file bob.pw --out %'
    [merge]='merge emb.SF plain.SF --out %'
    [export]='export emb.SF %'
    [export-decrypted]='export enc.SF % --password-file enc.pw'
    [request]='request --name Eve --email eve@example.com --contact desk --password-file bob.pw --out %'
    [certify]='certify bob.USI --demo --out % --public pub.PSI'
    [certify-public]='certify bob.USI --demo --out c.SIG --public %'
    [comment]='comment % --name Ed --text in-place'
  )
  for cmd in "${!OUT[@]}"; do
    cp emb.SF victim
    plant out.X 65534
    expect 2 ${OUT[$cmd]//%/shared/out.X}
    contains err.txt "'shared/out.X' is a symbolic link that belongs to another user"
    cmp -s victim emb.SF || fail "$cmd wrote through another user's link"
    [ "$(ls -A shared)" = out.X ] || fail "$cmd left $(ls -A shared | tr '\n' ' ')in the shared folder"
    leftovers
  done
  cp emb.SF victim
  plant own.SF 0
  expect 0 comment shared/own.SF --name Ed --text own-link
  chown 65534 shared
  plant owner.SF 65534
  expect 0 comment shared/owner.SF --name Ed --text owner-link
  [ -L shared/own.SF ] && [ -L shared/owner.SF ] || fail "a followed link was replaced"
  expect 0 inspect victim
  contains out.txt own-link
  contains out.txt owner-link
fi

# ---- 8. Nothing received breaks a good file; outputs replace only what they may.
# A key file that is not a certified public signature never goes into a file: a company
# certificate whose id was set to 0 (in the public and in the private signature), two bytes, a
# request never certified.
cp ann.PSI zero.PSI
cp ann.SIG zero.SIG
python3 -c 'import sys
for name in sys.argv[1:]:
    b = bytearray(open(name, "rb").read())
    i = b.find(b"\x00\x07\x00\x00\x00\x08ACME Ltd")  # the company certificate: its id, its name
    assert i > 0 and b.find(b"\x00\x07\x00\x00\x00\x08ACME Ltd", i + 1) < 0, name
    b[i + 1] = 0
    open(name, "wb").write(b)' zero.PSI zero.SIG || fail "no company certificate found in ann's key files"
printf '\0\0' >tiny.PSI
for args in 'add-signer @ zero.PSI' 'add-signer @ tiny.PSI' 'add-signer @ ann.USI' \
  'sign @ --signature zero.SIG --reject --password-file ann.pw'; do
  cp emb.SF k.SF
  expect 1 ${args//@/k.SF}
  contains err.txt "is not a certified public signature"
  cmp -s k.SF emb.SF || fail "$args changed the file"
done
# A public signature where a private one is asked for: the page's words, exit status 2.
expect 2 sign k.SF --signature ann.PSI --approve --password-file ann.pw
contains err.txt "This is not a private signature (*.SIG) that can be read."

# verify --json is UTF-8, whatever the names hold.
expect 0 request --name "Hans Straße € —" --email hans@example.com --contact "Büro 5" --password-file ann.pw \
  --out hans.USI
expect 0 certify hans.USI --certificate acme.QVT --password-file acme.pw --out hans.SIG
cp emb.SF utf.SF
expect 0 sign utf.SF --signature hans.SIG --approve --password-file ann.pw
expect 0 verify utf.SF --json
python3 -c 'import json, sys
names = [s["name"] for s in json.load(open(sys.argv[1], encoding="utf-8"))["signatures"]]
assert "Hans Straße € —" in names, names' out.txt || fail "verify --json does not give the name in UTF-8"

# Inputs are bounded: a password file without end, a picture larger than a record holds.
timeout 60 "$CLI" export enc.SF never.out --password-file /dev/zero >out.txt 2>err.txt
rc=$?
[ "$rc" -eq 2 ] || fail "a password file without end gave exit status $rc"
contains err.txt "is larger than a password can be (at most 4096 bytes)"
{ printf '\xff\xd8\xff\xe0'; head -c $((9 << 20)) /dev/zero; } >big.jpg
expect 2 request --name Pic --email pic@example.com --contact desk --picture big.jpg --password-file ann.pw \
  --out pic.USI
contains err.txt "is too large"

# A plain file whose unsigned embed flag was set, naming nothing there, a FIFO or a device: the
# edits go on and leave the path alone (sign checks the document given instead).
mkfifo fif.bin
ln -s /dev/null dev.bin
for name in gon.bin fif.bin dev.bin; do
  for cmd in comment add-signer sign; do
    cp plain.SF p.SF
    setflag p.SF embed 1
    repath p.SF "$(dirname "$DOC")/$name"
    expect 0 ${EDIT[$cmd]//@/p.SF} $([ "$cmd" = sign ] && echo --document doc.bin)
    contains err.txt "is not there as a file, so it is not embedded; it stays where it is"
    expect 0 verify p.SF --document doc.bin
  done
done
[ -p fif.bin ] && [ -L dev.bin ] && [ ! -e gon.bin ] || fail "an edit touched the path its file names"
# The default name of a new signed file is cut to what a folder holds.
long=$(printf 'n%.0s' $(seq 250)).bin
cp doc.bin "$long"
expect 0 sign "$long" --signature bob.SIG --approve --password-file bob.pw
made=$(tail -1 out.txt)
[ -f "$made" ] && [ "$(basename "$made" | wc -c)" -le 256 ] || fail "the default name was not cut: $made"

# No output replaces a device, a FIFO or a file the command reads; nothing changes.
mkfifo out.fifo
OUTS=(
  'export emb.SF out.fifo'
  'export emb.SF emb.SF'
  'export enc.SF enc.pw --password-file enc.pw'
  'sign doc.bin --signature bob.SIG --approve --password-file bob.pw --no-embed --out doc.bin'
  'sign emb.SF --signature bob.SIG --approve --password-file bob.pw --out bob.SIG'
  'merge emb.SF plain.SF --out plain.SF'
  'certify bob.USI --demo --out bob.USI'
  'certify bob.USI --demo --out b.SIG --public out.fifo'
  'request --name Eve --email eve@example.com --contact desk --password-file bob.pw --out bob.pw'
)
# A device node of the test's own (only root makes one): /dev/null itself is never the target.
if [ "$(id -u)" -eq 0 ] && mknod null.dev c 1 3; then OUTS+=('export emb.SF null.dev'); fi
sums() { md5sum emb.SF enc.SF enc.pw doc.bin bob.SIG plain.SF bob.USI bob.pw; }
sums >sums.before
for args in "${OUTS[@]}"; do
  expect 2 $args
  sums | cmp -s - sums.before || fail "$args changed a file"
done
[ -p out.fifo ] || fail "the FIFO was replaced"
[ ! -e null.dev ] || [ -c null.dev ] || fail "the device node was replaced"
[ ! -e b.SIG ] || fail "certify wrote one output though the other was refused"
leftovers
# A read-only file is refused as the shell refuses it (root may write it: then as another user).
mkdir ro
cp emb.SF ro/in.SF
printf 'keep' >ro/out.bin
chmod 444 ro/out.bin
if [ "$(id -u)" -eq 0 ]; then
  chown -R 65534 ro
  chmod 755 "$WORK"
  setpriv --reuid=65534 --regid=65534 --clear-groups "$CLI" export ro/in.SF ro/out.bin >out.txt 2>err.txt
else
  "$CLI" export ro/in.SF ro/out.bin >out.txt 2>err.txt
fi
rc=$?
[ "$rc" -eq 2 ] || fail "export over a read-only file gave exit status $rc"
contains err.txt "'ro/out.bin' cannot be replaced: Permission denied"
[ "$(cat ro/out.bin)" = keep ] || fail "a read-only file was replaced"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all quillora-cli edit checks passed"
