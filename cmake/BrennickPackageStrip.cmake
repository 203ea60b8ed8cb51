# Run by CPack once the components are staged and stripped, before it packs
# them: strip leaves the compiler's .comment (and a plain .note), which
# nothing reads at run time; lintian names them as unneeded sections.
if(NOT CPACK_STRIP_FILES OR NOT CPACK_BRENNICK_OBJCOPY)
  return()
endif()
file(GLOB programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*)
foreach(program IN LISTS programs)
  execute_process(
    COMMAND ${CPACK_BRENNICK_OBJCOPY} --remove-section=.comment --remove-section=.note ${program}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objcopy could not take the unneeded sections out of ${program}")
  endif()
endforeach()
