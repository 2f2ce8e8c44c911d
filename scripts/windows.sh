# The Windows build: cross-compiled with MinGW-w64 and run under Wine.
# Sourced by scripts/test after common.sh, not run.

WINDOWS_BUILD="${NIRK_WINDOWS_BUILD_DIR:-$ROOT/build-windows}"
MINGW_CACHE="$NIRK_CACHE/mingw-w64"
MINGW_PREFIX="$MINGW_CACHE/prefix"
MINGW_TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64 cmake ninja-build googletest nlohmann-json3-dev)

# What the libraries in the cache were built from; a change rebuilds them.
nirk_mingw_stamp() {
  printf 'zstd %s\ngoogletest %s\ncompiler %s\ntoolchain %s\n' \
    "$(cat "$MINGW_CACHE/libzstd/.unpacked")" \
    "$(dpkg-query -W -f='${Version}' googletest)" \
    "$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)" \
    "$(sha256sum "$MINGW_TOOLCHAIN" | cut -d' ' -f1)"
}

# libzstd (the library and the zstd command, which the tests compare with)
# from Debian's source package, GoogleTest from /usr/src/googletest and the
# JSON headers, all for MinGW, into $MINGW_PREFIX; reused while the stamp holds.
nirk_mingw_dependencies() {
  nirk_debian_source libzstd "$MINGW_CACHE/libzstd"
  local stamp
  stamp="$(nirk_mingw_stamp)"
  if [ -f "$MINGW_PREFIX/.stamp" ] && [ "$(cat "$MINGW_PREFIX/.stamp")" = "$stamp" ]; then
    return 0
  fi
  echo "Building libzstd $(cat "$MINGW_CACHE/libzstd/.unpacked") and GoogleTest for MinGW-w64 into $MINGW_PREFIX" >&2
  rm -rf "$MINGW_PREFIX" "$MINGW_CACHE/build"
  local common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$MINGW_TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release
                -DCMAKE_INSTALL_PREFIX="$MINGW_PREFIX")
  cmake -S "$MINGW_CACHE/libzstd/build/cmake" -B "$MINGW_CACHE/build/zstd" "${common[@]}" \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=ON -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_MULTITHREAD_SUPPORT=ON >&2
  cmake --build "$MINGW_CACHE/build/zstd" --target install >&2
  cmake -S /usr/src/googletest -B "$MINGW_CACHE/build/googletest" "${common[@]}" -DBUILD_GMOCK=OFF >&2
  cmake --build "$MINGW_CACHE/build/googletest" --target install >&2
  # Header-only: the host's copy serves, with its package files beside it.
  mkdir -p "$MINGW_PREFIX/include" "$MINGW_PREFIX/share/cmake"
  cp -r /usr/include/nlohmann "$MINGW_PREFIX/include/"
  cp -r /usr/share/cmake/nlohmann_json "$MINGW_PREFIX/share/cmake/"
  rm -rf "$MINGW_CACHE/build"
  echo "$stamp" >"$MINGW_PREFIX/.stamp"
}

# A Wine prefix of the build's own, made anew for every run, so that the
# tests see a first run (no settings file yet) and nobody's own profile; its
# wineserver is started here and stopped when the script ends.
nirk_wine_start() {
  export WINEPREFIX="$WINDOWS_BUILD/wine-prefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # The zstd command the tests compare with.
  export WINEPATH="Z:${MINGW_PREFIX//\//\\}\\bin"
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineserver -p
  trap 'wineserver -k 2>/dev/null || true' EXIT
  # Its services keep running with the server: started here, they do not
  # hold on to the output of the first test that would otherwise start them.
  wineboot -i >/dev/null 2>&1 || { echo "Could not make the Wine prefix $WINEPREFIX" >&2; exit 1; }
}

# The release zip: the executable, README, our licence and the notices of
# what the program contains.
nirk_windows_zip() {
  local version zip stage
  version="$(sed -nE 's/^project\(NirkZStdTool VERSION ([0-9.]+).*/\1/p' "$ROOT/CMakeLists.txt")"
  zip="$WINDOWS_BUILD/nirk-zstdtool-$version-windows-x64.zip"
  stage="$WINDOWS_BUILD/zip/nirk-zstdtool-$version-windows-x64"
  rm -rf "$WINDOWS_BUILD/zip" "$zip"
  mkdir -p "$stage"
  # Without the symbol table: a third of the size.
  x86_64-w64-mingw32-strip -o "$stage/nirk-zstdtool.exe" "$WINDOWS_BUILD/bin/nirk-zstdtool.exe"
  cp "$ROOT/README.md" "$stage/"
  cp "$ROOT/LICENSE" "$stage/LICENSE.txt"
  cp -r "$ROOT/LICENSES" "$stage/"
  (cd "$WINDOWS_BUILD/zip" && cmake -E tar cf "$zip" --format=zip "$(basename "$stage")")
  echo "Wrote $zip" >&2
}

nirk_windows_test() {
  nirk_install_packages "${WINDOWS_PACKAGES[@]}"
  nirk_mingw_dependencies
  mkdir -p "$WINDOWS_BUILD"
  nirk_wine_start
  # The desktop face is left out (see the preset): there is no Qt for MinGW here.
  nirk_build_in "$WINDOWS_BUILD" windows-mingw -DCMAKE_PREFIX_PATH="$MINGW_PREFIX"
  nirk_windows_zip
  cd "$WINDOWS_BUILD"
  # Tests that need POSIX are not built for Windows; the private profile
  # lets the first-run test use the real local application-data folder.
  NIRK_TEST_PRIVATE_PROFILE=1 ctest --output-on-failure -j "$(nproc)" "$@"
}
