#!/usr/bin/env bash
# quillora-cli report and verify --printed end to end under the test installation: signed files with
# a company certificate and pictures are printed to PDF, the QR code is read off the rendered first
# page and the printout is matched against its own signed file and against others.
set -uo pipefail
CLI=$1
DATA=$2
. "$(dirname "$0")/cli_test_lib.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
# patch FILE OFFSET HEX: writes the bytes HEX (two digits each) at OFFSET; flip FILE OFFSET
# inverts the bits of one byte, so the file surely changes.
patch() { printf "$(echo "$3" | sed 's/../\\x&/g')" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
flip() { patch "$1" "$2" "$(printf %02x $(($(od -An -tu1 -j "$2" -N1 "$1") ^ 255)))"; }
# code PDF: the text of the QR code on the first page.
code() { pdftoppm -r 150 -f 1 -l 1 -singlefile -png "$1" page1 && zbarimg -q --raw page1.png 2>/dev/null | head -1; }

cp "$DATA/test-root.password" root.pw
printf 'company secret\n' >acme.pw
printf 'jo secret\n' >jo.pw
printf 'ann secret\n' >ann.pw
convert -size 312x80 xc:white -fill navy -draw "rectangle 6,6 120,74" logo.jpg
convert -size 162x54 xc:white -fill darkred -draw "ellipse 81,27 60,18 0,360" face.jpg
head -c 70000 /dev/urandom >doc.bin
head -c 70000 /dev/urandom >other.bin

expect 0 request --company "ACME Ltd" --address "1 Road" --info "Makers" --responsible "Ed" \
  --issuer-contact "ed@acme.example" --logo logo.jpg --password-file acme.pw --out acme.UCI
expect 0 ca issue acme.UCI --root "$DATA/test-root-128.key" --password-file root.pw --id 7 \
  --valid-to 2099-12-31 --out acme.QVT
expect 0 request --name "Jo Smith" --email jo@acme.example --contact "desk 4" --title Engineer \
  --picture face.jpg --password-file jo.pw --out jo.USI
expect 0 certify jo.USI --certificate acme.QVT --password-file acme.pw --out jo.SIG
expect 0 request --name "Ann Lee" --email ann@acme.example --contact "desk 5" --title Auditor \
  --password-file ann.pw --out ann.USI
expect 0 certify ann.USI --certificate acme.QVT --password-file acme.pw --out ann.SIG

# A signed file with its document embedded: two signatures, one certificate, three detail pages.
expect 0 sign doc.bin --signature jo.SIG --approve --password-file jo.pw --out doc.SF --title "Q3 report"
expect 0 sign doc.SF --signature ann.SIG --reject --password-file ann.pw
expect 0 report doc.SF --pdf doc.pdf
contains out.txt "Signature is valid. Checked"
pdfinfo doc.pdf | grep -q '^Pages: *4$' || fail "doc.pdf does not have 4 pages"
pdfinfo doc.pdf | grep -q 'Page size: *595 x 842 pts (A4)' || fail "doc.pdf is not A4"
pdftotext -layout doc.pdf doc.txt
for text in "Digital signature" "CertID 7, 2048 Bit RSA, Valid to 2099-12-31." "Q3 report" "Jo Smith" "Ann Lee" \
    "Signed as Approved" "Signed as not Approved" "Signature is valid. Checked" "Certificate Details" \
    "Signature Details" "Page 4"; do
  contains doc.txt "$text"
done

# The code holds the document's SHA-512 as sha512sum prints it; the printout belongs to doc.SF.
CODE=$(code doc.pdf)
case "$CODE" in
  "QUILLORA-SF1:$(sha512sum doc.bin | cut -c1-128):"*) ;;
  *) fail "QR code '$CODE' does not hold the document's SHA-512" ;;
esac
expect 0 verify doc.SF --printed "$CODE"
contains out.txt "The printout belongs to this signed file."
expect 0 verify doc.SF --printed "  $(echo "$CODE" | tr a-f A-F)  " --json
contains out.txt '"printout_belongs": true'
# Comments are outside the signed description: the printout still belongs afterwards.
expect 0 comment doc.SF --name Ed --text "filed"
expect 0 verify doc.SF --printed "$CODE"

# The same document under another description, not embedded: its own code; the document unchecked.
expect 0 sign doc.bin --signature jo.SIG --approve --password-file jo.pw --no-embed --out plain.SF --title "Plain"
expect 0 report plain.SF --pdf plain.pdf --page-size Letter
contains out.txt "The document itself was not checked."
pdfinfo plain.pdf | grep -q 'Page size: *612 x 792 pts (letter)' || fail "plain.pdf is not Letter"
PLAIN=$(code plain.pdf)
[ -n "$PLAIN" ] && [ "$PLAIN" != "$CODE" ] || fail "plain.pdf has no code of its own: '$PLAIN'"
expect 3 verify plain.SF --printed "$PLAIN"
expect 0 verify plain.SF --printed "$PLAIN" --document doc.bin
expect 1 verify plain.SF --printed "$PLAIN" --document other.bin
expect 1 verify plain.SF --printed "$CODE" --document doc.bin
contains out.txt "The printout does NOT belong to this signed file."
expect 1 verify doc.SF --printed "$PLAIN"

# The report's verdict is verify's, for every case of verify's exit table: each row gives verify's
# exit status, the report's security status, and the arguments both get. A demonstration signature
# keeps the report's words of a valid one (its pages mark it).
printf 'dee secret\n' >dee.pw
printf 'document password\n' >enc.pw
expect 0 request --name "Dee Demo" --email dee@example.com --contact desk --password-file dee.pw --out dee.USI
expect 0 certify dee.USI --demo --out dee.SIG
expect 0 sign doc.bin --signature jo.SIG --approve --password-file jo.pw --out fresh.SF --title "Q3 report"
cp fresh.SF demo.SF
expect 0 sign demo.SF --signature dee.SIG --approve --password-file dee.pw
# sizes.SF: a changed embedded byte and a header that says nothing is embedded.
cp fresh.SF sizes.SF
flip sizes.SF 5000
patch sizes.SF 10 00000000
# flag.SF: a changed embedded byte under an encryption flag set afterwards (the flags are unsigned).
# The flags follow the document path, the name "doc.bin" and the empty comments: compress, encrypt.
cp fresh.SF flag.SF
flip flag.SF 5000
DOC=$(realpath doc.bin)
patch flag.SF $(($(grep -obUaF -- "$DOC" flag.SF | head -1 | cut -d: -f1) + ${#DOC} + 1 + 7 + 1 + 1)) 01
# title.SF: the signed title changed.
cp fresh.SF title.SF
patch title.SF $(grep -obUaF -- "Q3 report" title.SF | head -1 | cut -d: -f1) 52
expect 0 sign doc.bin --signature jo.SIG --approve --password-file jo.pw --encrypt-password-file enc.pw --out enc.SF
cp enc.SF encbad.SF
flip encbad.SF 5000
while IFS='|' read -r want status args; do
  expect "$want" verify $args
  expect 0 report $args --pdf verdict.pdf
  contains out.txt "$status"
  if [ "$want" -eq 0 ] || [ "$want" -eq 5 ]; then
    grep -qF "not checked" out.txt && fail "report $args: '$(cat out.txt)' for verify's $want"
  fi
done <<'EOF'
0|Signature is valid. Checked|fresh.SF
5|Signature is valid. Checked|demo.SF
3|The document itself was not checked.|plain.SF
1|Hash value mismatch.|plain.SF --document other.bin
1|Hash value mismatch.|sizes.SF
3|The document itself was not checked.|flag.SF
1|The signature is not valid.|title.SF
3|The document itself was not checked.|encbad.SF
1|Hash value mismatch.|encbad.SF --password-file enc.pw
0|Signature is valid. Checked|enc.SF --password-file enc.pw
EOF
# inspect does not pass off the date of a signature that is not valid as signed.
expect 0 inspect title.SF
contains out.txt "  Signed on   : the date and verdict of 'Jo Smith', whose signature is not valid"
# A printout of a file with a demonstration signature belongs to it, but proves nothing either.
expect 0 report demo.SF --pdf demo.pdf
expect 5 verify demo.SF --printed "$(code demo.pdf)"
contains out.txt "The printout belongs to this signed file."

# Another document entirely.
expect 0 sign other.bin --signature jo.SIG --approve --password-file jo.pw --out other.SF
expect 1 verify other.SF --printed "$CODE"

# Bad input.
expect 2 verify doc.SF --printed "QUILLORA-SF1:1234"
expect 2 verify doc.SF --printed "${CODE/QUILLORA/XUILLORA}"
expect 2 report doc.SF
expect 2 report doc.SF --pdf x.pdf --page-size A3
expect 2 report missing.SF --pdf x.pdf
expect 2 report doc.SF --pdf no/such/folder/x.pdf
[ -e x.pdf ] && fail "a failed report left x.pdf"
# The report never replaces a FIFO or a file it reads.
mkfifo out.fifo
cp doc.SF keep.SF
for args in "keep.SF --pdf out.fifo" "keep.SF --pdf keep.SF" "keep.SF --document doc.bin --pdf doc.bin"; do
  expect 2 report $args
  cmp -s keep.SF doc.SF && [ -p out.fifo ] && [ "$(wc -c <doc.bin)" -eq 70000 ] || fail "report $args replaced a file"
done
# A link another user planted in a folder everyone may write is not written through (links of
# another user can only be made as root).
if [ "$(id -u)" -eq 0 ]; then
  mkdir shared && chmod 1777 shared && printf 'mine' >victim
  ln -s "$WORK/victim" shared/r.pdf && chown -h 65534 shared/r.pdf
  expect 2 report doc.SF --pdf shared/r.pdf
  contains err.txt "'shared/r.pdf' is a symbolic link that belongs to another user"
  [ "$(cat victim)" = mine ] || fail "the report was written through another user's link"
  [ "$(ls -A shared)" = r.pdf ] || fail "the refused report left $(ls -A shared | tr '\n' ' ')"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all report checks passed"
