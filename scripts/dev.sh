#!/usr/bin/env bash
# Set up, build, and run Quillora or its tests on Debian 12.
#   scripts/dev.sh run [FILE]   install what is missing, build, start the program
#   scripts/dev.sh test         install what is missing, build, run every test
#   scripts/dev.sh asan         the libraries without Qt and their tests under ASan and UBSan
#   scripts/dev.sh asan-gui     everything with the Qt parts and its tests under ASan and UBSan
#   scripts/dev.sh tsan         the threaded tests of the libraries without Qt under ThreadSanitizer
#   scripts/dev.sh fuzz-replay  build the fuzz targets (clang) and replay their corpora
#   scripts/dev.sh tidy         clang-tidy (.clang-tidy) over every layer, the program and the tool
#   scripts/dev.sh package      build quillora_<version>_<arch>.deb in build-package/ (with the page)
#   scripts/dev.sh web          build the verifier page build-web/quillora-verify.html (emscripten)
#   scripts/dev.sh web-test     build the page and the CLI, and run the page's tests in Chromium, Firefox
#                               and WebKit
#   scripts/dev.sh setup        only install the Debian packages
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang clang-tidy clang-format libclang-rt-14-dev
  qt6-base-dev qt6-image-formats-plugins libgl-dev libjpeg62-turbo-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libgmp-dev libmcrypt-dev python3 python3-aiosmtpd
  xvfb xdotool imagemagick xauth
  desktop-file-utils appstream shared-mime-info lintian man-db groff-base dpkg-dev file
  librsvg2-bin bash-completion faketime universal-ctags
  dbus dbus-x11 at-spi2-core python3-pyatspi
  libqrencode-dev poppler-utils zbar-tools fonts-liberation2
  # The print dialog finds printers through the CUPS plugin of libqt6printsupport6 (with
  # qt6-base-dev); the printer test prints to a private print server with a PDF queue.
  cups printer-driver-cups-pdf
)

# The verifier page: Debian's emscripten; for its tests Chromium and WebKitGTK driven by Selenium
# (WebKit's MiniBrowser under Xvfb), and Firefox ESR driven by puppeteer-core (npm, tests/web) over
# WebDriver BiDi.
WEB_PACKAGES=(emscripten)
WEB_TEST_PACKAGES=(chromium chromium-driver python3-selenium firefox-esr webkit2gtk-driver xvfb xauth)

setup() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

jobs() { echo "${QUILLORA_JOBS:-$(nproc)}"; }

# Debian's emscripten runs its JavaScript tools with Debian's node modules, also under a node that
# is not Debian's own.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

build() {
  cmake --preset "$1" "${@:2}" >/dev/null
  cmake --build --preset "$1" -j "$(jobs)"
}

# npm's packages for the page's tests (puppeteer-core, pinned in tests/web/package-lock.json), once
# per change of the lock file; Node and npm from Debian where there are none.
node_packages() {
  command -v npm >/dev/null || setup nodejs npm
  local lock=tests/web/package-lock.json installed=tests/web/node_modules/.package-lock.json
  [ -f "$installed" ] && [ "$installed" -nt "$lock" ] && return 0
  npm ci --prefix tests/web --no-audit --no-fund
}

# The page's tests: everything in Chromium, then the fixture table, signing and a run of files in a
# row in Chromium with the page reading the files in its main thread, in Firefox, and in WebKit from
# file: (where the page must read them so) and over http://127.0.0.1. All run; any failure fails.
web_test() {
  node_packages
  local page=build-web/quillora-verify-testinst.html status=0 failed=()
  /usr/bin/python3 tests/web/run_tests.py --page "$page" --build build || failed+=("Chromium")
  local run
  for run in "chromium --main-thread-read" "firefox" "webkit" "webkit --http"; do
    local wrap=()
    [[ $run == webkit* ]] && wrap=(xvfb-run -a)
    # shellcheck disable=SC2086
    "${wrap[@]}" /usr/bin/python3 tests/web/engine_tests.py --page "$page" --build build --engine $run ||
      failed+=("$run")
  done
  if [ ${#failed[@]} -ne 0 ]; then
    echo "The page's tests failed in: ${failed[*]}"
    status=1
  fi
  return $status
}

cmd=${1:-}
case "$cmd" in
  setup) setup ;;
  run)
    setup
    build default
    if [ -x build/app/quillora ]; then
      exec build/app/quillora "${@:2}"
    else
      exec build/cli/quillora-cli --help
    fi
    ;;
  test)
    setup
    build default
    ctest --preset default -j "$(jobs)"
    ;;
  asan | asan-gui | tsan)
    setup
    build "$cmd"
    ctest --preset "$cmd" -j "$(jobs)"
    ;;
  web)
    setup "${WEB_PACKAGES[@]}"
    build web
    ls -l build-web/quillora-verify.html build-web/quillora-verify-testinst.html
    ;;
  web-test)
    setup "${WEB_PACKAGES[@]}" "${WEB_TEST_PACKAGES[@]}"
    build web
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$(jobs)" --target quillora-cli quillora-cli-testinst quillora_validate_bench
    web_test
    ;;
  package)
    setup "${WEB_PACKAGES[@]}"
    build web
    # Time stamps in the package come from the commit: packages of one commit are byte-identical.
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
    [ -z "$(git status --porcelain --untracked-files=no)" ] || echo "note: the work tree has uncommitted changes"
    build package
    cpack --config build-package/CPackConfig.cmake -B build-package
    ls -l build-package/quillora_*.deb
    ;;
  fuzz-replay)
    setup
    build fuzz
    status=0
    for t in build-fuzz/fuzz/fuzz_*; do
      [ -x "$t" ] || continue
      name=$(basename "$t"); name=${name#fuzz_}
      corpus=fuzz/corpus/$name
      [ -d "$corpus" ] || continue
      echo "replaying $corpus"
      "$t" -runs=0 "$corpus" >/dev/null 2>"build-fuzz/replay-$name.log" || { cat "build-fuzz/replay-$name.log"; status=1; }
    done
    exit $status
    ;;
  tidy)
    setup
    # The default build first: Qt's generated headers must exist for the files that include them.
    build default
    log=build/clang-tidy.log
    run-clang-tidy -p build -j "$(jobs)" -quiet \
      "^$PWD/(installation|progress|crypto|records|settings|mail|report|document|app|ui|cli)/[a-z0-9_]+\.cpp$" >"$log" 2>&1 || true
    if grep -q "warning:\|error:" "$log"; then
      grep -A3 "warning:\|error:" "$log"
      echo "clang-tidy: $(grep -c 'warning:\|error:' "$log") findings (full output in $log)"
      exit 1
    fi
    echo "clang-tidy: no findings"
    ;;
  *)
    sed -n '2,13p' "$0"
    exit 2
    ;;
esac
