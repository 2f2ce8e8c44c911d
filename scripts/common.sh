# Shared by scripts/run and scripts/test: install what the build needs, then
# configure and build into build/. Sourced, not run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${NIRK_BUILD_DIR:-$ROOT/build}"

# Debian 12 packages: build tools, libraries, the zstd command for tests and
# every QML module the desktop face imports (missing ones fail only at run time).
PACKAGES=(
  cmake ninja-build g++ pkg-config
  libzstd-dev zstd nlohmann-json3-dev libgtest-dev
  qt6-base-dev qt6-declarative-dev libgl-dev qcoro-qt6-dev
  qml6-module-qtquick qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-dialogs qml6-module-qtquick-shapes
  qml6-module-qt-labs-folderlistmodel qml6-module-qttest
)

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

nirk_build() {
  nirk_install_packages "${PACKAGES[@]}"
  if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >&2
  fi
  # Progress goes to standard error so that the program's own output stays clean.
  set +o pipefail
  cmake --build "$BUILD" 2>&1 | { grep -v '^ninja: no work to do\.$' >&2 || true; }
  local status=${PIPESTATUS[0]}
  set -o pipefail
  return "$status"
}
