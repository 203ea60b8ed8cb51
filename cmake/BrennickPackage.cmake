# The Debian packages, one per install component: brennick-cli (component
# cli: the command line, its pages, completion, sample messages and docs) and
# brennick (component window: the window, its page, desktop entry and icon).
# Each one's Depends is computed by dpkg-shlibdeps from its own binary, so the
# command line's package names only what brennick-cli links.
# Include after every install rule: CPack takes the components known then.
include(GNUInstallDirs)

set(BRENNICK_MAINTAINER "Brennick maintainers <maintainers@brennick.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")

# The copyright and the changelog where Debian keeps them, compressed as policy asks.
set(brennick_package_docs ${CMAKE_BINARY_DIR}/package-docs)
set(brennick_changelog ${brennick_package_docs}/changelog)
configure_file(${PROJECT_SOURCE_DIR}/deploy/debian/changelog.in ${brennick_changelog} @ONLY)
# The README is long: gzipped like the changelog, as Debian's tools would.
configure_file(${PROJECT_SOURCE_DIR}/README.md ${brennick_package_docs}/README.md COPYONLY)
add_custom_command(
  OUTPUT ${brennick_changelog}.gz ${brennick_package_docs}/README.md.gz
  COMMAND gzip -9nkf ${brennick_changelog} ${brennick_package_docs}/README.md
  DEPENDS ${brennick_changelog} ${brennick_package_docs}/README.md
  VERBATIM)
add_custom_target(brennick-package-docs ALL
  DEPENDS ${brennick_changelog}.gz ${brennick_package_docs}/README.md.gz)

foreach(package brennick-cli brennick)
  if(package STREQUAL "brennick")
    set(component window)
  else()
    set(component cli)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/deploy/debian/copyright ${brennick_changelog}.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
install(FILES ${brennick_package_docs}/README.md.gz ${PROJECT_SOURCE_DIR}/docs/summary.schema.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brennick-cli COMPONENT cli)
# The sample messages, the files an SMTP run sends when none are named.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Messages/ DESTINATION ${CMAKE_INSTALL_DATADIR}/brennick
        COMPONENT cli FILES_MATCHING PATTERN "*.dat")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli window)
set(CPACK_PACKAGE_NAME brennick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${BRENNICK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BRENNICK_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME brennick-cli)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME brennick)
# Read at run time by both: the TLS library is opened by name, not linked.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "libssl3")
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "libssl3")
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "fonts-liberation2")
set(brennick_about
    "Brennick runs many client connections at once against one mail or web
server and shows live figures: items started, succeeded and failed,
latency percentiles and the rate.")
# Each one's first line is its summary.
set(CPACK_COMPONENT_CLI_DESCRIPTION
    "load generator for SMTP and HTTP servers, command line
${brennick_about}

This package holds the command line, brennick-cli, with its sample
messages: it runs without a display, writes result files second by
second, merges the shards of one run, checks thresholds and makes an
HTML report.")
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
    "load generator for SMTP and HTTP servers, window
${brennick_about}

This package holds the window, brennick, with its desktop entry.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_BRENNICK_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/BrennickPackageSplit.cmake
                            ${PROJECT_SOURCE_DIR}/cmake/BrennickPackageStrip.cmake)
include(CPack)
