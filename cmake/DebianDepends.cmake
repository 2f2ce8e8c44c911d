# Read by cpack before it makes the package: the dependencies of the
# program's binaries from dpkg-shlibdeps, and the date of every entry.
include("${CMAKE_CURRENT_LIST_DIR}/SourceDate.cmake")
nirk_source_date_epoch("${NIRK_SOURCE_DIR}")

find_program(NIRK_SHLIBDEPS dpkg-shlibdeps REQUIRED)
# dpkg-shlibdeps wants a debian/control to exist, though it reads nothing of it.
file(MAKE_DIRECTORY "${NIRK_WORK_DIR}/debian")
file(TOUCH "${NIRK_WORK_DIR}/debian/control")
set(arguments)
foreach(binary IN LISTS NIRK_BINARIES)
  list(APPEND arguments "-e${binary}")
endforeach()
execute_process(COMMAND "${NIRK_SHLIBDEPS}" -O ${arguments} WORKING_DIRECTORY "${NIRK_WORK_DIR}"
                OUTPUT_VARIABLE substvars OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "^shlibs:Depends=" "" libraries "${substvars}")
if(NIRK_QML_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${NIRK_QML_DEPENDS}, ${libraries}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${libraries}")
endif()
