# Run by CPack on its staging folder, after the stripped install and before the package is made:
# the binaries lose the .comment section, where every compiler and start file that went into
# them signs its name and version (strip keeps it; Debian's own packages drop it too).
file(GLOB_RECURSE _staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(_file IN LISTS _staged)
  if(IS_SYMLINK "${_file}")
    continue()
  endif()
  file(READ "${_file}" _magic LIMIT 4 HEX)
  if(_magic STREQUAL "7f454c46")  # an ELF file
    execute_process(COMMAND "${CPACK_PELMORA_OBJCOPY}" --remove-section=.comment "${_file}"
                    RESULT_VARIABLE _result ERROR_VARIABLE _error)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "objcopy could not tidy ${_file}: ${_error}")
    endif()
  endif()
endforeach()
