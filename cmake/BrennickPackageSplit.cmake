# Run by CPack once the components are staged, before it packs them: the
# window's man page is rendered beside the command line's, so its install
# rule is the command line's; it belongs to the window's package.
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
set(page usr/share/man/man1/brennick.1.gz)
if(EXISTS ${staged}/cli/${page})
  get_filename_component(folder ${staged}/window/${page} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(RENAME ${staged}/cli/${page} ${staged}/window/${page})
endif()
