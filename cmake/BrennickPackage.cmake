# The Debian package: what `cmake --install` lays out, as one .deb, its
# Depends computed by dpkg-shlibdeps from the binaries' libraries.
include(GNUInstallDirs)

set(BRENNICK_MAINTAINER "Brennick maintainers <maintainers@brennick.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

# The copyright and the changelog where Debian keeps them, compressed as policy asks.
set(brennick_changelog ${CMAKE_BINARY_DIR}/package-docs/changelog)
configure_file(${PROJECT_SOURCE_DIR}/deploy/debian/changelog.in ${brennick_changelog} @ONLY)
add_custom_command(
  OUTPUT ${brennick_changelog}.gz
  COMMAND gzip -9nkf ${brennick_changelog}
  DEPENDS ${brennick_changelog}
  VERBATIM)
add_custom_target(brennick-changelog ALL DEPENDS ${brennick_changelog}.gz)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/debian/copyright ${brennick_changelog}.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brennick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${BRENNICK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BRENNICK_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Read at run time: the TLS library is opened by name, not linked.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
# The summary comes first, then these lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Brennick runs many client connections at once against one mail or web
server and shows live figures: items started, succeeded and failed,
latency percentiles and the rate. The window (brennick) and the command
line (brennick-cli) share one engine; the command line also writes result
files second by second, merges the shards of one run, checks thresholds
and makes an HTML report.")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "load generator for SMTP and HTTP servers")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
