# Shared by scripts/run, scripts/test and scripts/fuzz: install what the build
# needs, then configure and build. Sourced, not run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${NIRK_BUILD_DIR:-$ROOT/build}"

# Debian 12 packages: build tools, libraries, the zstd command for tests and
# every QML module the desktop face imports (missing ones fail only at run time).
# The Debian package depends on the same QML modules (CMakeLists.txt).
# GCC's sanitizer runtimes come with g++.
PACKAGES=(
  cmake ninja-build g++ pkg-config scdoc
  libzstd-dev zstd nlohmann-json3-dev libgtest-dev
  qt6-base-dev qt6-declarative-dev qt6-declarative-dev-tools libgl-dev qcoro-qt6-dev
  qml6-module-qtquick qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-window
  qml6-module-qttest
  # The real-window test: an X server, a window manager, keys and clicks, a
  # GTK drag source, screenshots and the clipboard.
  xvfb openbox xdotool x11-utils xclip imagemagick python3 python3-gi gir1.2-gtk-3.0
  # What a batch asks of the disk, watched from outside.
  strace
)
# Only scripts/fuzz needs these: Clang with libFuzzer and its sanitizer runtimes.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)

nirk_install_packages() {
  local missing=() package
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

# nirk_build_in DIR PRESET [CMAKE-ARGS...] [-- TARGETS...]
# Configures DIR from the CMake preset PRESET (CMakePresets.json) and the
# arguments, again whenever the presets or the arguments changed since the
# last time, then builds the targets (all when none are named).
nirk_build_in() {
  local dir="$1" preset="$2"
  shift 2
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
  local stamp
  stamp="$( { cat "$ROOT/CMakePresets.json"; echo "$preset"; printf '%s\n' "${configure[@]}"; } | sha256sum | cut -d' ' -f1)"
  if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$dir/.nirk-configured" 2>/dev/null)" != "$stamp" ]; then
    # Options a later layer adds (the desktop face) may be named before they exist.
    (cd "$ROOT" && cmake --preset "$preset" -B "$dir" --no-warn-unused-cli "${configure[@]}") >&2
    echo "$stamp" >"$dir/.nirk-configured"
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
  nirk_build_in "$BUILD" release "$@"
}

# nirk_debian_source PACKAGE DEST
# Unpacks the Debian source package PACKAGE (patches applied) into DEST,
# preferring the version of the binary package installed here, else the
# newest one of the same upstream version. Uses an apt configuration of its
# own, whose deb-src entries are derived from this machine's source list, so
# nothing system-wide changes; downloads stay in $NIRK_CACHE for later runs.
NIRK_CACHE="${NIRK_CACHE:-$ROOT/build-cache}"
nirk_debian_source() {
  local package="$1" dest="$2"
  [ -f "$dest/.unpacked" ] && return 0
  nirk_install_packages dpkg-dev xz-utils
  local apt="$NIRK_CACHE/apt"
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$NIRK_CACHE/sources"
  rm -f "$apt/sources.list.d/"*
  local source
  for source in /etc/apt/sources.list.d/*.sources; do
    [ -f "$source" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$source" >"$apt/sources.list.d/$(basename "$source")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -nE 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt/sources.list.d/machine.list"
  fi
  local options=(-o "Dir::Etc::sourcelist=/dev/null" -o "Dir::Etc::sourceparts=$apt/sources.list.d"
                 -o "Dir::State::lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")
  [ -n "$(ls -A "$apt/lists" 2>/dev/null | grep -v partial)" ] || apt-get "${options[@]}" update -qq >&2
  local installed versions version
  installed="$(dpkg-query -W -f='${Version}' "$package-dev" 2>/dev/null || true)"
  versions="$(apt-cache "${options[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -rV -u)"
  # A security update's source may be gone from the mirror while its binary
  # is installed: fall back to the same upstream version.
  local candidates=()
  [ -n "$installed" ] && candidates+=("$installed")
  for version in $versions; do
    [ "$version" = "$installed" ] && continue
    { [ -z "$installed" ] || [ "${version%%-*}" = "${installed%%-*}" ]; } && candidates+=("$version")
  done
  local download="$NIRK_CACHE/sources/$package"
  mkdir -p "$download"
  for version in "${candidates[@]}"; do
    if (cd "$download" && apt-get "${options[@]}" source --download-only -qq "$package=$version" >&2); then
      rm -rf "$dest"
      mkdir -p "$(dirname "$dest")"
      dpkg-source --no-check -x "$download/${package}_${version#*:}.dsc" "$dest" >&2
      echo "$version" >"$dest/.unpacked"
      echo "Unpacked the Debian source of $package $version into $dest" >&2
      return 0
    fi
  done
  echo "Could not download the Debian source package $package (tried: ${candidates[*]:-none})" >&2
  return 1
}
