#!/usr/bin/env bash
# Installs the build into a scratch root under /usr, as the package does, and checks the tree with
# the desktop's own tools: the desktop entry, the metainfo, the signed-file type, the icons, the
# manual pages, the bash completion and the programs' --version and --help (the command-line
# tool's companion under libexec included).
#   check_install.sh CMAKE BUILD_DIR [MIME_PROBE]
set -u
cmake=$1 build=$2 probe=${3:-}
source "$(dirname "$0")/checks.sh"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root "$cmake" --install "$build" --prefix /usr >"$root/install.log" 2>&1 || {
  cat "$root/install.log"
  echo "FAIL: cmake --install"
  exit 1
}
usr=$root/usr
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
id=example.quillora.Quillora
mime=application/x-quillora-signaturefile
mime_icon=application-x-quillora-signaturefile
gui=0
[ -x "$build/app/quillora" ] && gui=1

# The layout.
files=(bin/quillora-cli libexec/quillora/quillora-cli-extra share/man/man1/quillora-cli.1 share/bash-completion/completions/quillora-cli
  share/doc/quillora/copyright share/doc/quillora/changelog)
if [ $gui = 1 ]; then
  files+=(bin/quillora share/man/man1/quillora.1 "share/applications/$id.desktop" "share/mime/packages/$id.xml"
    "share/metainfo/$id.metainfo.xml" "share/icons/hicolor/scalable/apps/$id.svg"
    "share/icons/hicolor/scalable/mimetypes/$mime_icon.svg")
fi
for f in "${files[@]}"; do [ -s "$usr/$f" ] || fail "missing $f"; done
for p in bin/quillora bin/quillora-cli libexec/quillora/quillora-cli-extra; do
  [ -e "$usr/$p" ] && { [ -x "$usr/$p" ] || fail "$p is not executable"; }
done
if [ $gui = 1 ]; then
  # Each PNG is as large as the folder that holds it says.
  for size in 16 22 24 32 48 64 128 256; do
    for png in "apps/$id.png" "mimetypes/$mime_icon.png"; do
      file=$usr/share/icons/hicolor/${size}x$size/$png
      [ -s "$file" ] || { fail "missing icon ${size}x$size/$png"; continue; }
      read -r w h < <(od -An -tu1 -j16 -N8 "$file" |
        awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
      [ "$w x $h" = "$size x $size" ] || fail "${size}x$size/$png is $w x $h"
    done
  done
fi

# Programs: GNU --version and --help, and no display needed for either.
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
expect_output "quillora-cli (Quillora) $version" "${nodisplay[@]}" "$usr/bin/quillora-cli" --version
expect_first_line "Usage: quillora-cli " "$usr/bin/quillora-cli" --help
# The installed tool finds its companion under libexec for the commands that run there.
expect_first_line "Usage: quillora-cli send-test-mail " "$usr/bin/quillora-cli" send-test-mail --help
if [ $gui = 1 ]; then
  expect_first_line "Usage: quillora-cli report " "${nodisplay[@]}" "$usr/bin/quillora-cli" report --help
fi
if [ $gui = 1 ]; then
  expect_output "quillora (Quillora) $version" "${nodisplay[@]}" "$usr/bin/quillora" --version
  expect_first_line "Usage: quillora " "${nodisplay[@]}" "$usr/bin/quillora" --help
fi

if [ $gui = 1 ]; then
  if have desktop-file-validate desktop-file-utils; then
    # Hints are advice; warnings and errors fail.
    out=$(desktop-file-validate "$usr/share/applications/$id.desktop" 2>&1) || fail "desktop-file-validate: $out"
    grep -E "(error|warning):" <<<"$out" && fail "desktop-file-validate reports problems"
    [ -n "$out" ] && echo "$out"
  fi
  if have appstreamcli appstream; then
    appstreamcli validate --no-net "$usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
    grep -q "<release version=\"$version\"" "$usr/share/metainfo/$id.metainfo.xml" ||
      fail "the metainfo has no release $version"
  fi
  if have update-mime-database shared-mime-info; then
    # It notes on standard error that the scratch root is not where the desktop looks.
    update-mime-database "$usr/share/mime" 2>/dev/null || fail "update-mime-database"
    if [ -n "$probe" ]; then
      mkdir "$root/samples"
      : >"$root/samples/report.SF"
      : >"$root/samples/Report.sf"
      : >"$root/samples/report.sfx"
      got=$(XDG_DATA_HOME=$root/nohome XDG_DATA_DIRS=$usr/share "$probe" \
        "$root/samples/report.SF" "$root/samples/Report.sf" "$root/samples/report.sfx")
      want="$mime $mime_icon"
      [ "$(sed -n 1p <<<"$got")" = "$want" ] || fail "report.SF resolves to '$(sed -n 1p <<<"$got")'"
      [ "$(sed -n 2p <<<"$got")" = "$want" ] || fail "Report.sf resolves to '$(sed -n 2p <<<"$got")'"
      [ "$(sed -n 3p <<<"$got" | cut -d' ' -f1)" != "$mime" ] || fail "report.sfx resolves to the signed-file type"
    fi
  fi
fi

# Manual pages render without a warning.
if have man man-db && have groff groff-base; then
  for page in "$usr"/share/man/man1/*.1; do
    err=$( { LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >/dev/null; } 2>&1)
    [ -z "$err" ] || fail "man -l $(basename "$page"): $err"
  done
fi

# Bash completion: the commands it offers are those that quillora-cli lists.
bc=/usr/share/bash-completion/bash_completion
if [ -r "$bc" ]; then
  complete_words() {
    bash --norc -c 'source "$1"; source "$2"; shift 2
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      _comp_quillora_cli; printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$bc" \
      "$usr/share/bash-completion/completions/quillora-cli" "$@"
  }
  listed=$( { "$usr/bin/quillora-cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z-]*\) .*/\1/p'
    printf '%s\n' --help --version; } | sort)
  offered=$(complete_words quillora-cli "")
  [ "$offered" = "$listed" ] || fail "completion offers: $(echo $offered); quillora-cli lists: $(echo $listed)"
  [ "$(complete_words quillora-cli sign --sig)" = "--signature" ] || fail "completion of 'sign --sig'"
  [ "$(complete_words quillora-cli ca i)" = "init
issue" ] || fail "completion of 'ca i'"
else
  missing+=("bash completion ($bc, package bash-completion)")
fi

finish
