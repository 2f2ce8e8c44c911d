# The Windows build: cross-compiled with MinGW-w64 and run under Wine.
# Sourced by scripts/test after common.sh, not run.

WINDOWS_BUILD="${NIRK_WINDOWS_BUILD_DIR:-$ROOT/build-windows}"
MINGW_CACHE="$NIRK_CACHE/mingw-w64"
MINGW_PREFIX="$MINGW_CACHE/prefix"
MINGW_TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64 cmake ninja-build googletest nlohmann-json3-dev zip unzip
                  xvfb openbox xdotool x11-utils xclip imagemagick python3)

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

# The Qt for MinGW-w64 that the window is built with (scripts/windows-qt):
# sets QT_PREFIX when its cache is complete. Without one, it is built first
# when NIRK_WINDOWS_QT=build, or when NIRK_WINDOWS_QT=auto and the machine has
# the cores to build it in time and the sources to build it from; otherwise
# QT_PREFIX stays empty.
QT_BUILD_CORES=8
nirk_windows_qt() {
  QT_PREFIX=""
  local prefix
  if prefix="$("$ROOT/scripts/windows-qt" --check)"; then
    QT_PREFIX="$prefix"
    return 0
  fi
  case "${NIRK_WINDOWS_QT:-use}" in
    build) ;;
    auto) [ "$(nproc)" -ge "$QT_BUILD_CORES" ] && "$ROOT/scripts/windows-qt" --sources 2>/dev/null || return 0 ;;
    *) return 0 ;;
  esac
  QT_PREFIX="$("$ROOT/scripts/windows-qt")"
}

nirk_windows_version() {
  sed -nE 's/^project\(NirkZStdTool VERSION ([0-9.]+).*/\1/p' "$ROOT/CMakeLists.txt"
}

# nirk_windows_imports FILE: the DLLs that FILE imports, one name a line.
nirk_windows_imports() {
  x86_64-w64-mingw32-objdump -p "$1" | sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p'
}

# nirk_windows_qml_modules: the folders below Qt's qml/ of the modules the
# views import, as qmlimportscanner finds them. The Controls module names
# every style as an optional import; the window loads one, Universal
# (App::StyleName), which imports Basic; NativeStyle serves only the
# platform styles (Windows, macOS).
nirk_windows_qml_modules() {
  /usr/lib/qt6/libexec/qmlimportscanner -rootPath "$ROOT/src" -importPath "$QT_PREFIX/qml" |
    python3 -c '
import json, sys
qml = sys.argv[1] + "/"
for entry in json.load(sys.stdin):
    path = entry.get("path", "")
    if entry.get("type") != "module" or not path.startswith(qml):
        continue
    parts = path[len(qml):].split("/")
    if parts[:2] == ["QtQuick", "Controls"] and len(parts) > 2 and parts[2] not in ("Universal", "Basic", "impl"):
        continue
    if parts[:2] == ["QtQuick", "NativeStyle"]:
        continue
    print("/".join(parts))
' "$QT_PREFIX/qml" | sort -u
}

# nirk_windows_deploy STAGE: beside the executable, the desktop module with
# every DLL it needs that Windows does not have (followed through the imports
# of each one), the plugins it loads and the QML modules its views import.
nirk_windows_deploy() {
  local stage="$1" qt="$QT_PREFIX"
  local strip=(x86_64-w64-mingw32-strip --strip-unneeded)
  "${strip[@]}" -o "$stage/nirk-zstdtool-desktop.dll" "$WINDOWS_BUILD/bin/nirk-zstdtool-desktop.dll"

  # The platform; the .ico reader for the window's icon; the widget style
  # of Qt's own dialogs where there is no native one.
  local plugin
  for plugin in platforms/qwindows.dll imageformats/qico.dll styles/qwindowsvistastyle.dll; do
    mkdir -p "$stage/plugins/$(dirname "$plugin")"
    "${strip[@]}" -o "$stage/plugins/$plugin" "$qt/plugins/$plugin"
  done

  local modules module name
  modules="$(nirk_windows_qml_modules)"
  [ -n "$modules" ] || { echo "qmlimportscanner found no QML module for $ROOT/src" >&2; return 1; }
  for module in $modules; do
    mkdir -p "$stage/qml/$module"
    cp "$qt/qml/$module/qmldir" "$stage/qml/$module/"
    # The QML files are compiled into the plugins.
    for name in $(sed -nE 's/^(optional )?plugin ([^ ]+).*/\2/p' "$qt/qml/$module/qmldir"); do
      "${strip[@]}" -o "$stage/qml/$module/$name.dll" "$qt/qml/$module/$name.dll"
    done
  done

  # Every DLL imported by what is staged, found in Qt's bin or in the MinGW
  # runtime; one found in neither comes with Windows.
  local runtime=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)
  local queue=() seen=" " file dll folder found
  while IFS= read -r file; do queue+=("$file"); done < <(find "$stage" -name '*.dll' -o -name '*.exe')
  while [ ${#queue[@]} -gt 0 ]; do
    file="${queue[0]}"
    queue=("${queue[@]:1}")
    for dll in $(nirk_windows_imports "$file"); do
      case "$seen" in *" ${dll,,} "*) continue ;; esac
      seen+="${dll,,} "
      found=""
      for folder in "$qt/bin" "${runtime[@]}"; do
        if [ -f "$folder/$dll" ]; then found="$folder/$dll"; break; fi
      done
      [ -n "$found" ] || continue
      "${strip[@]}" -o "$stage/$dll" "$found"
      queue+=("$stage/$dll")
    done
  done

  # Qt looks for its plugins and QML modules beside the executable.
  printf '[Paths]\r\nPrefix=.\r\nPlugins=plugins\r\nQmlImports=qml\r\n' >"$stage/qt.conf"
}

# nirk_windows_licences STAGE: our licence, and the notices of everything in
# the zip: the repository's LICENSES/ with, from Debian's packages of the same
# sources, the exact copyright files of the runtime and the Qt it ships.
nirk_windows_licences() {
  local stage="$1" licences="$1/LICENSES"
  cp "$ROOT/LICENSE" "$stage/LICENSE.txt"
  cp -r "$ROOT/LICENSES" "$stage/"
  # libstdc++ and libgcc (GPL 3 with the runtime library exception), winpthreads.
  cp /usr/share/doc/gcc-mingw-w64-base/copyright "$licences/MinGW-w64-GCC-runtime.txt"
  cp /usr/share/doc/mingw-w64-common/copyright "$licences/MinGW-w64-winpthreads-and-CRT.txt"
  if [ -n "$QT_PREFIX" ]; then
    cp "$ROOT/src/Assets/windows/Qt-NOTICE.txt" "$licences/"
    cp /usr/share/doc/libqt6core6/copyright "$licences/Qt-base-copyright.txt"
    cp /usr/share/doc/libqt6qml6/copyright "$licences/Qt-declarative-copyright.txt"
  fi
  local file
  for file in "$stage/LICENSE.txt" "$licences"/*.txt "$licences"/*.md; do sed -i 's/\r*$/\r/' "$file"; done
}

# The release zip, from what the suite has just tested: the executable and,
# with Qt, the window with everything it loads. Made under build-windows/zip/;
# nirk_windows_release moves it to its name once the window has passed.
nirk_windows_zip() {
  local version stage
  version="$(nirk_windows_version)"
  WINDOWS_ZIP="$WINDOWS_BUILD/nirk-zstdtool-$version-windows-x64.zip"
  WINDOWS_ZIP_STAGED="$WINDOWS_BUILD/zip/nirk-zstdtool-$version-windows-x64.zip"
  stage="$WINDOWS_BUILD/zip/nirk-zstdtool-$version-windows-x64"
  rm -rf "$WINDOWS_BUILD/zip" "$WINDOWS_ZIP"
  mkdir -p "$stage"
  # Without the symbol table: a third of the size.
  x86_64-w64-mingw32-strip -o "$stage/nirk-zstdtool.exe" "$WINDOWS_BUILD/bin/nirk-zstdtool.exe"
  if [ -n "$QT_PREFIX" ]; then
    nirk_windows_deploy "$stage"
    sed 's/\r*$/\r/' "$ROOT/src/Assets/windows/README-windows.txt" >"$stage/README-windows.txt"
  else
    cp "$ROOT/README.md" "$stage/"
  fi
  nirk_windows_licences "$stage"
  (cd "$WINDOWS_BUILD/zip" &&
     find "$(basename "$stage")" -type f | LC_ALL=C sort | zip -q -9 -X "$WINDOWS_ZIP_STAGED" -@)
}

nirk_windows_release() {
  mv "$WINDOWS_ZIP_STAGED" "$WINDOWS_ZIP"
  echo "Wrote $WINDOWS_ZIP: $(du -k "$WINDOWS_ZIP" | cut -f1) KiB, $(unzip -Z1 "$WINDOWS_ZIP" | grep -vc '/$') files" >&2
}

# Said last, so that nobody takes a run without Qt for a tested window.
nirk_windows_no_window_warning() {
  tee "$WINDOWS_BUILD/WINDOW-TESTS-NOT-RUN" >&2 <<EOF

######################################################################
##  THE WINDOWS WINDOW TESTS WERE NOT RUN: no Qt for MinGW-w64 in
##    $("$ROOT/scripts/windows-qt" --key)
##  The zip holds the command line only. Make the cache once per
##  machine with   scripts/windows-qt   (about 30 minutes on 8 cores,
##  70 on 2), or   NIRK_WINDOWS_QT=build scripts/test --windows
######################################################################
EOF
}

nirk_windows_test() {
  nirk_install_packages "${WINDOWS_PACKAGES[@]}"
  nirk_mingw_dependencies
  nirk_windows_qt
  mkdir -p "$WINDOWS_BUILD"
  rm -f "$WINDOWS_BUILD/WINDOW-TESTS-NOT-RUN"
  nirk_wine_start
  local desktop=(-DNIRK_BUILD_DESKTOP=OFF -DCMAKE_PREFIX_PATH="$MINGW_PREFIX")
  if [ -n "$QT_PREFIX" ]; then
    desktop=(-DNIRK_BUILD_DESKTOP=ON "-DCMAKE_PREFIX_PATH=$MINGW_PREFIX;$QT_PREFIX"
             -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
    # Test programs find Qt's DLLs, and through them its plugins, in the cache.
    export WINEPATH="$WINEPATH;Z:${QT_PREFIX//\//\\}\\bin"
  fi
  nirk_build_in "$WINDOWS_BUILD" windows-mingw "${desktop[@]}"
  (
    cd "$WINDOWS_BUILD"
    # Tests that need POSIX are not built for Windows; the private profile
    # lets the first-run test use the real local application-data folder.
    NIRK_TEST_PRIVATE_PROFILE=1 ctest --output-on-failure -j "$(nproc)" "$@"
  )
  nirk_windows_zip
  if [ -z "$QT_PREFIX" ]; then
    nirk_windows_release
    nirk_windows_no_window_warning
    return 0
  fi
  echo "== The window, from the unpacked zip, under Wine" >&2
  local started=$SECONDS
  /usr/bin/python3 "$ROOT/tests/window/wine_window_test.py" --zip "$WINDOWS_ZIP_STAGED" \
    --fixture "$WINDOWS_BUILD/tests/support/nirk-make-fixture.exe" --shots "$WINDOWS_BUILD/wine-window-shots"
  echo "The window under Wine took $((SECONDS - started)) s" >&2
  nirk_windows_release
}
