#!/usr/bin/env bash
# Makes the inputs of the signing figures once per bench/compare run (later calls find them and
# return at once):
#   signing_fixture.sh BUILD TMP signer              a demonstration signature in TMP (default build)
#   signing_fixture.sh BUILD TMP signed DOC NAME     TMP/NAME.SF: DOC signed, not embedded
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
    [ -e v200.SF ] && exit 0
    head -c 65536 /dev/urandom >doc200.bin
    "$BUILD/bench/quillora_validate_bench" build v200.SF 200 1 10 --pictures 0 --document doc200.bin
    ;;
esac
