#!/usr/bin/env bash
# Forged files prove nothing, and no edit turns a good file bad (quillora-cli under the test
# installation):
# - a file that no one signed, made without any key, is not valid, nor is its printout;
# - a description cut out of a signed file makes it not valid, and every edit refuses it;
# - an expired private signature does not sign (the clock moved on with faketime), and a signature
#   made before its key expired stays valid with a warning.
set -uo pipefail
CLI=$1
DATA=$2
FORGE="/usr/bin/python3 $(dirname "$(realpath "$0")")/forge.py"
. "$(dirname "$0")/cli_test_lib.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

cp "$DATA/test-root.password" root.pw
printf 'company secret\n' >acme.pw
printf 'bob secret\n' >bob.pw
printf 'kim secret\n' >kim.pw
expect 0 request --company "ACME Ltd" --address "1 Road" --info "Makers" --responsible "Ed" \
  --issuer-contact "ed@acme.example" --password-file acme.pw --out acme.UCI
expect 0 ca issue acme.UCI --root "$DATA/test-root-128.key" --password-file root.pw --id 7 \
  --valid-to 2099-12-31 --out acme.QVT
expect 0 request --name "Bob Day" --email bob@example.com --contact desk --password-file bob.pw --out bob.USI
expect 0 certify bob.USI --certificate acme.QVT --password-file acme.pw --out bob.SIG --public bob.PSI
head -c 5000 /dev/urandom >doc.bin
expect 0 sign doc.bin --signature bob.SIG --approve --password-file bob.pw --out emb.SF
expect 0 sign doc.bin --signature bob.SIG --approve --password-file bob.pw --no-embed --out plain.SF

# ---- A file no one signed.
$FORGE unsigned doc.bin unsigned.SF
expect 1 verify unsigned.SF
contains out.txt "No one has signed this file: it proves nothing."
contains out.txt "Document unsigned."
expect 1 verify unsigned.SF --json
contains out.txt '"valid": false'
contains out.txt '"file_note": "No one has signed this file: it proves nothing."'
expect 1 verify unsigned.SF --printed "$($FORGE code unsigned.SF)"
contains out.txt "The printout belongs to this signed file."
# One that only waits for a signer proves nothing either.
cp unsigned.SF waiting.SF
expect 0 add-signer waiting.SF bob.PSI
expect 1 verify waiting.SF
contains out.txt "No one has signed this file: it proves nothing."

# ---- The description cut out: not valid, and no edit writes it again.
for f in emb plain; do
  $FORGE cut-description $f.SF cut-$f.SF
  expect 1 verify cut-$f.SF --document doc.bin
  contains err.txt "File information is not valid."
done
cp cut-emb.SF before.SF
# Each row: the words of the refusal, then the command. Signing and merging validate the file first.
NOTWRITTEN="Error the signed file is not written, since it holds no description, while its signatures cover one"
while IFS='|' read -r words args; do
  expect 1 ${args//%/cut-emb.SF}
  contains err.txt "${words/NOTWRITTEN/$NOTWRITTEN}"
  cmp -s cut-emb.SF before.SF || fail "'$args' changed the file"
done <<'EOT'
NOTWRITTEN|comment % --name Ed --text hello
NOTWRITTEN|add-signer % bob.PSI
NOTWRITTEN|remove-waiting %
Error Could not sign.|sign % --signature bob.SIG --approve --password-file bob.pw
not of the same document|merge % emb.SF --out merged.SF
EOT
[ -e merged.SF ] && fail "merge wrote merged.SF"
ls -A | grep -E 'quillora-(tmp|lock)' && fail "left behind: temporaries or locks"

# ---- Expiry: a key valid to a date signs nothing after it.
expect 0 request --company "Brief Ltd" --address "2 Road" --info "Makers" --responsible "Ed" \
  --issuer-contact "ed@brief.example" --password-file acme.pw --out brief.UCI
expect 0 ca issue brief.UCI --root "$DATA/test-root-128.key" --password-file root.pw --id 8 \
  --valid-to "$(date -d '+40 days' +%Y-%m-%d)" --out brief.QVT
expect 0 request --name "Kim Park" --email kim@example.com --contact desk --password-file kim.pw --out kim.USI
expect 0 certify kim.USI --certificate brief.QVT --password-file acme.pw --out kim.SIG --public kim.PSI
expect 0 sign doc.bin --signature kim.SIG --approve --password-file kim.pw --out early.SF
cp emb.SF late.SF
# The clock moves on through a preloaded library; a sanitizer's runtime is told to let it come first.
later() {
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 faketime -f "+400d" "$CLI" "$@" >out.txt 2>err.txt
  echo $?
}
[ "$(later sign late.SF --signature kim.SIG --approve --password-file kim.pw)" = 1 ] || fail "an expired key signed"
contains err.txt "Error the private signature has expired; it cannot sign."
cmp -s late.SF emb.SF || fail "the refused signing changed late.SF"
[ "$(later verify early.SF)" = 0 ] || fail "a signature made before its key expired is not valid any more"
contains err.txt "Warning the signature date has expired."

# ---- A document the file names that is no regular file is never read: the signing cannot check it.
mkdir named && head -c 3000 /dev/urandom >named/doc.bin
expect 0 sign named/doc.bin --signature bob.SIG --approve --password-file bob.pw --no-embed --out named.SF
rm named/doc.bin && mkfifo named/doc.bin
cp named.SF before.SF
timeout 60 "$CLI" sign named.SF --signature bob.SIG --approve --password-file bob.pw >out.txt 2>err.txt
[ $? = 3 ] || fail "signing against a FIFO the file names did not exit 3"
cmp -s named.SF before.SF || fail "the refused signing changed named.SF"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all forged-file checks passed"
