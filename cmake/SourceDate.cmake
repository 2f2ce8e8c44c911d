# nirk_source_date_epoch(SOURCE_DIR): sets the environment's SOURCE_DATE_EPOCH
# to the time of the last commit of SOURCE_DIR unless it is set already, so
# that dates and time stamps written from here on are the commit's.
function(nirk_source_date_epoch source_dir)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    return()
  endif()
  find_program(NIRK_GIT git)
  if(NIRK_GIT)
    execute_process(COMMAND "${NIRK_GIT}" -C "${source_dir}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    endif()
  endif()
endfunction()
