#!/usr/bin/env bash
# Makes the inputs of the signing figures once per bench/compare run (later calls find them and
# return at once):
#   signing_fixture.sh BUILD TMP signer              a demonstration signature in TMP (default build)
#   signing_fixture.sh BUILD TMP signed DOC NAME     TMP/NAME.SF: DOC signed, not embedded
#   signing_fixture.sh BUILD TMP embedded DOC NAME   TMP/NAME.SF: DOC signed and embedded
#   signing_fixture.sh BUILD TMP encrypted DOC NAME  TMP/NAME.SF: DOC signed, embedded and encrypted
#                                                    under the signer's password (bench.pw)
#   signing_fixture.sh BUILD TMP company200 SRC      TMP/v200.SF: 200 signatures of one company,
#                                                    made with the test installation's CLI
set -euo pipefail
BUILD=$1 TMP=$2 WHAT=$3
CLI=$BUILD/cli/quillora-cli
cd "$TMP"
signer() {
  [ -e bench.SIG ] && return 0
  printf 'bench password\n' >bench.pw
  "$CLI" request --name "Bench Signer" --email bench@example.org --contact bench --password-file bench.pw \
    --out bench.USI 2>/dev/null
  "$CLI" certify bench.USI --demo --out bench.SIG 2>/dev/null
}
case "$WHAT" in
  signer) signer ;;
  signed)
    DOC=$4 NAME=$5
    [ -e "$NAME.SF" ] && exit 0
    signer
    "$CLI" sign "$DOC" --signature bench.SIG --approve --password-file bench.pw --no-embed --out "$NAME.SF" \
      >/dev/null 2>&1
    ;;
  embedded)
    DOC=$4 NAME=$5
    [ -e "$NAME.SF" ] && exit 0
    signer
    "$CLI" sign "$DOC" --signature bench.SIG --approve --password-file bench.pw --embed --out "$NAME.SF" \
      >/dev/null 2>&1
    ;;
  encrypted)
    DOC=$4 NAME=$5
    [ -e "$NAME.SF" ] && exit 0
    signer
    "$CLI" sign "$DOC" --signature bench.SIG --approve --password-file bench.pw --embed \
      --encrypt-password-file bench.pw --out "$NAME.SF" >/dev/null 2>&1
    ;;
  company200)
    SRC=$4
    [ -e v200.SF ] && exit 0
    T=$BUILD/tests/cli_records/quillora-cli-testinst
    printf 'company\n' >c200.pw
    printf 'person\n' >p200.pw
    "$T" request --company "Bench Company" --address a --info i --responsible r --issuer-contact c \
      --password-file c200.pw --out c200.UCI 2>/dev/null
    "$T" ca issue c200.UCI --root "$SRC/tests/data/test-root-128.key" --password-file "$SRC/tests/data/test-root.password" \
      --id 42 --valid-to 2099-12-31 --out c200.QVT 2>/dev/null
    head -c 65536 /dev/urandom >doc200.bin
    for i in $(seq 1 10); do
      "$T" request --name "Person $i" --email "p$i@example.org" --contact c --password-file p200.pw \
        --out "p$i.USI" 2>/dev/null
      "$T" certify "p$i.USI" --certificate c200.QVT --password-file c200.pw --out "p$i.SIG" 2>/dev/null
    done
    "$T" sign doc200.bin --signature p1.SIG --approve --password-file p200.pw --no-embed --out v200.tmp.SF \
      >/dev/null 2>&1
    for n in $(seq 2 200); do
      "$T" sign v200.tmp.SF --signature "p$(( (n - 1) % 10 + 1 )).SIG" --approve --password-file p200.pw \
        >/dev/null 2>&1
    done
    mv v200.tmp.SF v200.SF
    ;;
esac
