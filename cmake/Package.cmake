# The Debian package: `cpack -G DEB` in a build tree (scripts/package.sh)
# packs component "deb" of Install.cmake into skyloomlive_<version>_<arch>.deb,
# its dependencies taken from the shared libraries the program links.

find_program(SKYLOOM_DPKG dpkg)
if(SKYLOOM_DPKG)
  execute_process(COMMAND ${SKYLOOM_DPKG} --print-architecture
                  OUTPUT_VARIABLE SKYLOOM_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
  set(SKYLOOM_DEB_ARCH amd64)
endif()

# Debian's documentation files: the copyright, the first-run steps
# (README.Debian), the changelog (compressed as policy wants, without a time
# stamp) and the manual page of the command.
set(SKYLOOM_DEB_DOC ${CMAKE_BINARY_DIR}/package/doc)
file(MAKE_DIRECTORY ${SKYLOOM_DEB_DOC})
configure_file(data/debian/changelog.in ${SKYLOOM_DEB_DOC}/changelog @ONLY)
foreach(name changelog skyloomlive.1)
  if(name STREQUAL changelog)
    set(source ${SKYLOOM_DEB_DOC}/changelog)
  else()
    set(source ${PROJECT_SOURCE_DIR}/data/debian/${name})
  endif()
  add_custom_command(
    OUTPUT ${SKYLOOM_DEB_DOC}/${name}.gz
    COMMAND gzip -9nc ${source} > ${SKYLOOM_DEB_DOC}/${name}.gz
    DEPENDS ${source}
    VERBATIM)
  list(APPEND SKYLOOM_DEB_DOC_FILES ${SKYLOOM_DEB_DOC}/${name}.gz)
endforeach()
add_custom_target(skyloom_deb_doc ALL DEPENDS ${SKYLOOM_DEB_DOC_FILES})
install(FILES data/debian/copyright data/debian/README.Debian DESTINATION share/doc/skyloomlive
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${SKYLOOM_DEB_DOC}/changelog.gz DESTINATION share/doc/skyloomlive
        RENAME changelog.gz COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${SKYLOOM_DEB_DOC}/skyloomlive.1.gz DESTINATION share/man/man1
        COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skyloomlive)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "SkyloomLive developers")
set(CPACK_PACKAGE_CONTACT "SkyloomLive developers <skyloomlive@example.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR OFF)

# Only component "deb", as one package.
set(CPACK_COMPONENTS_ALL deb)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_NAME skyloomlive)
set(CPACK_DEBIAN_FILE_NAME skyloomlive_${PROJECT_VERSION}_${SKYLOOM_DEB_ARCH}.deb)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${SKYLOOM_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# CPack indents the lines after the first and turns an empty one into " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "market-data recorder for the Skyloom charting program
SkyloomLive logs in to a SkyloomLive data server over HTTP, polls it for new
trade ticks of the counters it follows, stores every tick in one SQLite file
per counter and keeps the tick and minute charts (OHLC bars) of the Skyloom
charting program current.

The skyloomlive command runs it on a per-user program folder in
~/.local/share/SkyloomLive, laid out on the first start: in a window, or with
--headless as a user service.")

include(CPack)
