#!/usr/bin/env bash
# Makes the inputs of the signing figures once per bench/compare run (later calls find them and
# return at once):
#   signing_fixture.sh BUILD TMP signer              a demonstration signature in TMP (default build)
#   signing_fixture.sh BUILD TMP signed DOC NAME     TMP/NAME.SF: DOC signed, not embedded
#   signing_fixture.sh BUILD TMP certified DOC NAME SRC
#                                                    TMP/NAME.SF: DOC signed, not embedded, by a
#                                                    person a company certified (test installation,
#                                                    whose root keys are in SRC/tests/data)
#   signing_fixture.sh BUILD TMP embedded DOC NAME   TMP/NAME.SF: DOC signed and embedded
#   signing_fixture.sh BUILD TMP encrypted DOC NAME  TMP/NAME.SF: DOC signed, embedded and encrypted
#                                                    under the signer's password (bench.pw)
#   signing_fixture.sh BUILD TMP company200 SRC      TMP/v200.SF: 200 signatures of ten people of
#                                                    one company (test installation) over
#                                                    TMP/doc200.bin, made by the bulk builder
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
# A signer certified by a company that the test installation's root certified: its signatures
# verify (a demonstration signature would make verify exit 5).
certified_signer() {
  [ -e cert.SIG ] && return 0
  local data=$1/tests/data testcli=$BUILD/tests/cli_records/quillora-cli-testinst
  printf 'bench password\n' >cert.pw
  "$testcli" request --company "Bench Company" --address bench --info bench --responsible bench \
    --issuer-contact bench@example.org --password-file cert.pw --out cert.UCI 2>/dev/null
  "$testcli" ca issue cert.UCI --root "$data/test-root-128.key" --password-file "$data/test-root.password" \
    --id 7 --valid-to 2099-12-31 --out cert.QVT 2>/dev/null
  "$testcli" request --name "Bench Signer" --email bench@example.org --contact bench --password-file cert.pw \
    --out cert.USI 2>/dev/null
  "$testcli" certify cert.USI --certificate cert.QVT --password-file cert.pw --out cert.SIG 2>/dev/null
}
case "$WHAT" in
  signer) signer ;;
  certified)
    DOC=$4 NAME=$5 SRC=$6
    [ -e "$NAME.SF" ] && exit 0
    certified_signer "$SRC"
    "$BUILD/tests/cli_records/quillora-cli-testinst" sign "$DOC" --signature cert.SIG --approve \
      --password-file cert.pw --no-embed --out "$NAME.SF" >/dev/null 2>&1
    ;;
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
    [ -e v200.SF ] && exit 0
    head -c 65536 /dev/urandom >doc200.bin
    "$BUILD/bench/quillora_validate_bench" build v200.SF 200 1 10 --pictures 0 --document doc200.bin
    ;;
esac
