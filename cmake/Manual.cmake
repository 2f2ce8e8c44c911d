# Turns the manual's scdoc source into a troff page, compressed as Debian
# wants it. Run at build time: cmake -DSCDOC= -DGZIP= -DIN= -DOUT= -DEPOCH= -P
# scdoc dates the page by SOURCE_DATE_EPOCH: the release's day, not the build's.
set(ENV{SOURCE_DATE_EPOCH} "${EPOCH}")
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "scdoc could not read ${IN}")
endif()
# -n: no name or time stamp of the input in the output.
execute_process(COMMAND "${GZIP}" -9 -n -f "${OUT}" COMMAND_ERROR_IS_FATAL ANY)
