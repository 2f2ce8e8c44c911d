# What the Debian package adds to the installed program, and the package
# itself (cpack -G DEB in the build folder; scripts/package).

set(NIRK_PACKAGE_MAINTAINER "Nirk ZStd Tool developers <maintainers@nirk-zstdtool.invalid>" CACHE STRING
    "The Maintainer of the Debian package, and the contact in its copyright file")
set(NIRK_DEB_VERSION "${PROJECT_VERSION}-1")

if(UNIX AND NOT APPLE)
  set(doc share/doc/nirk-zstdtool)
  configure_file(packaging/debian/copyright "${PROJECT_BINARY_DIR}/packaging/copyright" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/packaging/copyright" DESTINATION ${doc})
  if(NIRK_BUILD_DESKTOP)
    install(FILES src/Assets/nirk-zstdtool.metainfo.xml DESTINATION share/metainfo
            RENAME io.github.nirk.zstdtool.metainfo.xml)
  endif()
  # The changelog's date is the last commit's, or SOURCE_DATE_EPOCH's, so
  # that two builds of one commit write the same bytes.
  install(CODE "
    set(NIRK_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
    set(NIRK_CHANGELOG_IN \"${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in\")
    set(NIRK_CHANGELOG_OUT \"${PROJECT_BINARY_DIR}/packaging/changelog.Debian\")
    set(NIRK_DEB_VERSION \"${NIRK_DEB_VERSION}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(NIRK_PACKAGE_MAINTAINER \"${NIRK_PACKAGE_MAINTAINER}\")
    set(NIRK_DOC_DIR \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${doc}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake\")")
  # As Debian's own packages are stripped: no compiler notes either.
  set(stripped "\${CMAKE_INSTALL_PREFIX}/${NIRK_PROGRAM_DESTINATION}/$<TARGET_FILE_NAME:nirk-zstdtool>")
  if(NIRK_BUILD_DESKTOP)
    list(APPEND stripped "\${CMAKE_INSTALL_PREFIX}/${NIRK_PROGRAM_DESTINATION}/$<TARGET_FILE_NAME:nirk-zstdtool-desktop>")
  endif()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(file ${stripped})
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note \"\$ENV{DESTDIR}\${file}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nirk-zstdtool)
set(CPACK_PACKAGE_VENDOR "Nirk ZStd Tool developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Decompress and compress the game's dictionary zstd files")
set(CPACK_PACKAGE_DESCRIPTION "Converts the game's .zs files, zstd frames made against one of the three
dictionaries in the game's Pack/ZsDic.pack.zs, to raw files and back, choosing
the dictionary from the file name: one file or a folder tree at a time, from
the command line or a desktop window.")
set(CPACK_PACKAGE_CONTACT "${NIRK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
# CPack's own dependency search adds ldconfig calls for any library below
# /usr/lib, though ours is private: DebianDepends.cmake asks dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
if(NIRK_BUILD_DESKTOP)
  # The QML modules the window imports are loaded at run time: no library
  # dependency shows them. The same as in scripts/common.sh.
  string(JOIN ", " NIRK_QML_DEPENDS
    qml6-module-qtquick qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
    qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
    qml6-module-qtquick-window)
endif()
set(binaries "$<TARGET_FILE:nirk-zstdtool>")
if(NIRK_BUILD_DESKTOP)
  list(APPEND binaries "$<TARGET_FILE:nirk-zstdtool-desktop>")
endif()
file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/packaging/CPackDebianConfig.cmake" CONTENT "
set(NIRK_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
set(NIRK_BINARIES \"${binaries}\")
set(NIRK_QML_DEPENDS \"${NIRK_QML_DEPENDS}\")
set(NIRK_WORK_DIR \"${PROJECT_BINARY_DIR}/packaging/shlibdeps\")
include(\"${PROJECT_SOURCE_DIR}/cmake/DebianDepends.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/packaging/CPackDebianConfig.cmake")
include(CPack)
