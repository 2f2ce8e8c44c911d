# Shared by scripts/run, scripts/test and scripts/fuzz: install what the build
# needs, then configure and build. Sourced, not run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${NIRK_BUILD_DIR:-$ROOT/build}"

# Debian 12 packages: build tools, libraries, the zstd command for tests and
# every QML module the desktop face imports (missing ones fail only at run time).
# GCC's sanitizer runtimes come with g++.
PACKAGES=(
  cmake ninja-build g++ pkg-config
  libzstd-dev zstd nlohmann-json3-dev libgtest-dev
  qt6-base-dev qt6-declarative-dev libgl-dev qcoro-qt6-dev
  qml6-module-qtquick qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-dialogs qml6-module-qtquick-shapes
  qml6-module-qt-labs-folderlistmodel qml6-module-qttest
)
# Only scripts/fuzz needs these: Clang with libFuzzer and its sanitizer runtimes.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)

nirk_install_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# nirk_build_in DIR [CMAKE-ARGS...] [-- TARGETS...]
# Configures DIR with the arguments the first time only, then builds the
# targets (all when none are named).
nirk_build_in() {
  local dir="$1"
  shift
  local configure=() targets=()
  while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then
      shift
      targets=("$@")
      break
    fi
    configure+=("$1")
    shift
  done
  if [ ! -f "$dir/build.ninja" ]; then
    # Options a later layer adds (the desktop face) may be named before they exist.
    cmake -S "$ROOT" -B "$dir" -G Ninja --no-warn-unused-cli "${configure[@]}" >&2
  fi
  local build=(cmake --build "$dir")
  [ ${#targets[@]} -eq 0 ] || build+=(--target "${targets[@]}")
  # Progress goes to standard error so that the program's own output stays clean.
  set +o pipefail
  "${build[@]}" 2>&1 | { grep -v '^ninja: no work to do\.$' >&2 || true; }
  local status=${PIPESTATUS[0]}
  set -o pipefail
  return "$status"
}

nirk_build() {
  nirk_install_packages "${PACKAGES[@]}"
  nirk_build_in "$BUILD" -DCMAKE_BUILD_TYPE=Release "$@"
}
