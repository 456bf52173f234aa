#!/usr/bin/env bash
# The program as a Debian user gets it: builds the package (a build of its own, for /usr, with
# Debian's build flags), checks it with lintian, installs it with apt-get, runs the installed
# program in the sandbox to the stand-in dashboard, then removes the package and checks that
# none of its files is left. Needs root (apt-get and the sandbox).
#   scripts/test-deb.sh [--package-only]
# --package-only stops after lintian, leaving the package in the build folder.
# Environment: DEB_BUILD_DIR (default build-deb), DEB_CMAKE_ARGS (more configure arguments, such
# as a deployment's build-time settings).
set -euo pipefail
cd "$(dirname "$0")/.."
package_only=0
case ${1:-} in
"") ;;
--package-only) package_only=1 ;;
*)
  sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
  ;;
esac
scripts/install-deps.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
build=$(readlink -f "${DEB_BUILD_DIR:-build-deb}")
apt=(apt-get -y -q -o DPkg::Lock::Timeout=300)
export DEBIAN_FRONTEND=noninteractive

step() { echo "== test-deb: $*"; }
fail() {
  echo "test-deb: $*" >&2
  exit 1
}

step "build the package in $build"
# Hardening on, no debug information: the package's files are stripped.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g \
  DEB_CXXFLAGS_MAINT_STRIP=-g dpkg-buildflags --export=sh)"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# CMake reads no CPPFLAGS; the optimisation level is dpkg-buildflags' own.
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANDREL_TESTS=OFF \
  -DZANDREL_BUNDLE_KIND=deb -DCMAKE_INSTALL_PREFIX=/usr \
  "-DCMAKE_C_FLAGS=$CFLAGS $CPPFLAGS" "-DCMAKE_CXX_FLAGS=$CXXFLAGS $CPPFLAGS" \
  -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  "-DCMAKE_EXE_LINKER_FLAGS=$LDFLAGS" "-DCMAKE_MODULE_LINKER_FLAGS=$LDFLAGS" \
  "${launcher[@]}" ${DEB_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" --target zandrel zandrel-webext
grep -Eq 'SHELL_BUNDLE_KIND=[\\"]+deb[\\"]+ ' "$build/compile_commands.json" ||
  fail "the package's build does not record the bundle kind deb"
rm -f "$build"/zandrel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/zandrel_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "cpack made no $deb: $(ls "$build"/*.deb 2>/dev/null)"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

step "lintian $deb"
lintian --version
lintian --info --display-info --pedantic "$deb" >"$build/lintian.log" 2>&1 || true
grep -v "running with root privileges" "$build/lintian.log" || true
! grep -q '^E:' "$build/lintian.log" || fail "lintian reports errors"
echo "lintian: $(grep -c '^[EWIP]:' "$build/lintian.log" || true) tags (pedantic and info" \
  "included), no error"
if [[ $package_only == 1 ]]; then
  echo "test-deb: $deb"
  exit 0
fi

step "install it with apt-get"
# A test's failure removes what it installed too.
cleanup() {
  if dpkg-query -W -f='${Status}' zandrel 2>/dev/null | grep -q "ok installed"; then
    "${apt[@]}" purge zandrel >/dev/null || true
  fi
}
trap cleanup EXIT
"${apt[@]}" install "$deb"
dpkg -L zandrel | tee "$build/installed-files.txt"

step "run the installed program"
[[ $(command -v zandrel) == /usr/bin/zandrel ]] || fail "zandrel on PATH is $(command -v zandrel)"
ZANDREL_SCREENSHOTS=$build/deb-screenshots PYTHONPATH=$PWD/tests/e2e/harness \
  PYTHONDONTWRITEBYTECODE=1 scripts/sandbox.sh -- \
  python3 tests/e2e/package/start.py --client zandrel --installed

step "remove it"
"${apt[@]}" purge zandrel
trap - EXIT
if dpkg-query -W -f='${Status}' zandrel 2>/dev/null | grep -q "ok installed"; then
  fail "zandrel is still installed"
fi
left=()
while read -r path; do
  # Folders such as /usr/share/icons belong to other packages too; the package's own go.
  if [[ -d $path && $path != */zandrel && $path != */zandrel/* ]]; then
    continue
  fi
  if [[ -e $path || -L $path ]]; then
    left+=("$path")
  fi
done <"$build/installed-files.txt"
((${#left[@]} == 0)) || fail "left behind: ${left[*]}"
handler=$(xdg-mime query default x-scheme-handler/zandrel || true)
[[ -z $handler ]] || fail "zandrel: still goes to $handler"
echo "test-deb: removed; none of its $(wc -l <"$build/installed-files.txt") paths is left"
