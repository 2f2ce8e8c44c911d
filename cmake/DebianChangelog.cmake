# Installs changelog.Debian.gz, one entry dated by SOURCE_DATE_EPOCH or,
# without it, by the last commit. Run at install time.
include("${CMAKE_CURRENT_LIST_DIR}/SourceDate.cmake")
nirk_source_date_epoch("${NIRK_SOURCE_DIR}")
string(TIMESTAMP NIRK_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${NIRK_CHANGELOG_IN}" "${NIRK_CHANGELOG_OUT}" @ONLY)
find_program(NIRK_GZIP gzip REQUIRED)
file(MAKE_DIRECTORY "${NIRK_DOC_DIR}")
message(STATUS "Installing: ${NIRK_DOC_DIR}/changelog.Debian.gz")
# -n: no name or time stamp of the input in the output.
execute_process(COMMAND "${NIRK_GZIP}" -9 -n -c INPUT_FILE "${NIRK_CHANGELOG_OUT}"
                OUTPUT_FILE "${NIRK_DOC_DIR}/changelog.Debian.gz" COMMAND_ERROR_IS_FATAL ANY)
