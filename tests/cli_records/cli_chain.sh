#!/usr/bin/env bash
# quillora-cli end to end under the test installation: request -> ca issue -> certify -> sign ->
# verify -> tamper -> verify fails -> export -> merge, plus the refusals along the way.
set -uo pipefail
CLI=$1
DATA=$2
DEFAULT_CLI=${3:-}  # the same tool built for the default installation
. "$(dirname "$0")/cli_test_lib.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
# flip FILE OFFSET: inverts the bits of one byte, so the file surely changes.
flip() { python3 -c 'import sys; f = open(sys.argv[1], "r+b"); o = int(sys.argv[2]); f.seek(o); b = f.read(1); f.seek(o); f.write(bytes([b[0] ^ 0xFF]))' "$1" "$2"; }

cp "$DATA/test-root.password" root.pw
printf 'company secret\n' >acme.pw
printf 'jo secret' >jo.pw
printf 'ann secret\n' >ann.pw
printf 'document password\n' >enc.pw
head -c 100000 /dev/urandom >report.bin
printf 'hello\n' >notes.txt

# Every command explains itself.
for c in inspect verify sign export merge add-signer remove-waiting comment request certify ca; do
  expect 0 "$c" --help
done
expect 2 verify
expect 2 sign report.bin --approve --reject --signature x.SIG --password-file jo.pw

# A company applies and the root of the test installation issues its certificate.
expect 0 request --company "ACME Ltd" --address "1 Road" --info "Makers" --responsible "Ed" \
  --issuer-contact "ed@acme.example" --password-file acme.pw --out acme.UCI
expect 1 ca issue acme.UCI --root "$DATA/test-root-128.key" --password-file acme.pw --id 7 \
  --valid-to 2099-12-31 --out acme.QVT
contains err.txt "Incorrect Password."
expect 0 ca issue acme.UCI --root "$DATA/test-root-128.key" --password-file root.pw --id 7 \
  --valid-to 2099-12-31 --out acme.QVT
expect 0 inspect acme.QVT
contains out.txt "Company/Certificate Name: ACME Ltd, Certificate ID 7."

# People apply; the company certifies one, the other gets a demonstration signature.
expect 2 request --name "Jo Smith" --contact "desk 4" --password-file jo.pw --out jo.USI
contains err.txt "Your email address is empty, please enter it."
expect 0 request --name "Jo Smith" --email jo@acme.example --contact "desk 4" --title Engineer \
  --password-file jo.pw --out jo.USI
expect 2 request --name Ann --email ann@x --contact c --picture notes.txt --password-file ann.pw --out ann.USI
expect 0 request --name "Ann Lee" --email ann@acme.example --contact "desk 5" --password-file ann.pw --out ann.USI
expect 1 certify jo.USI --certificate acme.QVT --password-file jo.pw --out jo.SIG
expect 0 certify jo.USI --certificate acme.QVT --password-file acme.pw --out jo.SIG --public jo.PSI
expect 0 certify ann.USI --demo --out ann.SIG --public ann.PSI
expect 0 inspect ann.PSI
contains out.txt "Issued by 'Demo Company' for demo purposes."

# Jo signs the document (embedded); the signed file verifies, with and without the document.
expect 1 sign report.bin --signature jo.SIG --approve --password-file ann.pw --out report.SF
expect 0 sign report.bin --signature jo.SIG --approve --password-file jo.pw --out report.SF --title "Q3 report"
expect 0 verify report.SF
contains out.txt "Jo Smith <jo@acme.example>: Signed as Approved"
contains out.txt "certificate 7 'ACME Ltd'"
if [ -n "$DEFAULT_CLI" ]; then
  # A build for another installation does not trust the test installation's roots.
  "$DEFAULT_CLI" verify report.SF >out.txt 2>err.txt && fail "the default installation trusted a test certificate"
  contains err.txt "Certificate 'ACME Ltd' ID 7 is Invalid."
fi
expect 0 verify report.SF --document report.bin --json
contains out.txt '"valid": true'
contains out.txt '"document_matches": true'
contains out.txt '"certificate_id": 7'

# Tampering: another document, a changed embedded byte.
cp report.bin other.bin
flip other.bin 500
expect 1 verify report.SF --document other.bin
cp report.SF bad.SF
flip bad.SF 1000
expect 1 verify bad.SF
expect 1 export bad.SF bad.out
[ -e bad.out ] && fail "export wrote a document that does not match"
# Jo's file signature tag made an information signature tag: one entry, damaged, never a waiting one.
cp report.SF bad.SF
python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); i = b.rfind(bytes.fromhex("080000010000"))
assert i > 0; b[i] = 9; open(sys.argv[1], "wb").write(b)' bad.SF
expect 1 verify bad.SF
contains err.txt "Error signature entry 1 'Jo Smith' is damaged: it carries only one of the two document signatures."

# Export gives back the document byte for byte.
expect 0 export report.SF back.bin
cmp -s back.bin report.bin || fail "exported document differs"

# Comments change no signature; a waiting signer is listed and removed again.
expect 0 comment report.SF --name "Ed" --text "Looks fine"
expect 0 verify report.SF
expect 0 add-signer report.SF ann.PSI
expect 0 verify report.SF  # Ann's demonstration signature is only waited for
contains out.txt "Ann Lee <ann@acme.example>: Waiting for signature"
expect 0 inspect report.SF
contains out.txt "Signature file info."
contains out.txt "Looks fine"

# Two copies collect different signatures and are merged.
cp report.SF copy.SF
expect 0 sign copy.SF --signature ann.SIG --reject --password-file ann.pw
# Ann's signature is a demonstration one: every signature valid, but that proves nothing (5).
expect 5 verify copy.SF
contains out.txt "Ann Lee <ann@acme.example>: Signed as not Approved"
contains out.txt "demonstration"
expect 0 remove-waiting report.SF
expect 0 merge report.SF copy.SF --out merged.SF
expect 5 verify merged.SF --json
contains out.txt '"demonstration": true'
contains out.txt '"verdict": "not approved"'
contains out.txt '"verdict": "approved"'

# A certified colleague joins a file signed with a demonstration signature: what was signed stays.
expect 0 sign notes.txt --signature ann.SIG --approve --password-file ann.pw --out demo.SF
expect 0 add-signer demo.SF jo.PSI
contains err.txt "The description is signed already: it keeps certificate ID 0 'Demo Company'."
"$CLI" verify demo.SF --json >out.txt 2>err.txt
contains out.txt '"signatures_valid": true'
expect 0 sign demo.SF --signature jo.SIG --approve --password-file jo.pw
"$CLI" verify demo.SF --json >out.txt 2>err.txt
contains out.txt '"signatures_valid": true'
contains out.txt '"certificate_id": 7'

# An encrypted embedded document needs its password to come out.
expect 0 sign notes.txt --signature jo.SIG --reject --password-file jo.pw --encrypt-password-file enc.pw --out notes.SF
# Without its password the document is not checked: exit status 3, and the reason.
expect 3 verify notes.SF --json
contains out.txt '"valid": false'
contains out.txt '"signatures_valid": true'
contains out.txt '"document_checked": false'
contains out.txt 'give its password with --password-file'
expect 0 verify notes.SF --password-file enc.pw
plainly_valid out.txt
expect 1 export notes.SF notes.out --password-file jo.pw
expect 0 export notes.SF notes.out --password-file enc.pw
cmp -s notes.out notes.txt || fail "decrypted document differs"
# A changed byte of the encrypted copy: decrypted, it is not the signed document.
cp notes.SF badnotes.SF
flip badnotes.SF 20
expect 1 export badnotes.SF badnotes.out --password-file enc.pw
contains err.txt "the decrypted document does not match the signed file hash; nothing written"
[ -e badnotes.out ] && fail "export wrote a decrypted document that does not match"
expect 1 merge report.SF notes.SF --out never.SF
[ -e never.SF ] && fail "merge of two documents wrote a file"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all quillora-cli chain checks passed"
