# Two install layouts from one build tree.
#
# `cmake --install BUILD --prefix DIR` lays out a complete program folder in
# DIR: the executable, the templates, the icon, the launcher and the user unit
# are replaced on every install; the settings file and the main database are
# written only where they do not exist yet, since they hold the user's choices
# (the followed counters, the chart list, the server list).
#
# Component "deb" (never part of a plain install; CPack builds the Debian
# package from it, Package.cmake): the program read-only in /usr/lib/skyloomlive,
# the other files of a program folder in /usr/share/skyloomlive, the
# `skyloomlive` command that lays out a per-user
# program folder from them, the menu entry and the icon in the icon theme.

set(SKYLOOM_ICON_SVG ${PROJECT_SOURCE_DIR}/data/icons/SkyloomLive.svg)
set(SKYLOOM_ICON_PNG ${CMAKE_BINARY_DIR}/data/SkyloomLive.png)
find_program(SKYLOOM_RSVG_CONVERT rsvg-convert)
if(SKYLOOM_RSVG_CONVERT)
  add_custom_command(
    OUTPUT ${SKYLOOM_ICON_PNG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/data
    COMMAND ${SKYLOOM_RSVG_CONVERT} -w 256 -h 256 -o ${SKYLOOM_ICON_PNG} ${SKYLOOM_ICON_SVG}
    DEPENDS ${SKYLOOM_ICON_SVG}
    COMMENT "Drawing the program icon SkyloomLive.png"
    VERBATIM)
  add_custom_target(skyloom_icon ALL DEPENDS ${SKYLOOM_ICON_PNG})
  set(SKYLOOM_ICONS ${SKYLOOM_ICON_SVG} ${SKYLOOM_ICON_PNG})
else()
  message(WARNING "rsvg-convert not found (package librsvg2-bin): the PNG icon is left out")
  set(SKYLOOM_ICONS ${SKYLOOM_ICON_SVG})
endif()

set(SKYLOOM_TEMPLATES ${SKYLOOM_DATA_DIR}/Template1R.skr ${SKYLOOM_DATA_DIR}/Template2R.skr)
set(SKYLOOM_USER_FILES ${PROJECT_SOURCE_DIR}/data/SkyloomLiveClient.ini
                       ${SKYLOOM_DATA_DIR}/SkyloomLive.skd)

# --- The program folder -------------------------------------------------------

install(TARGETS SkyloomLive RUNTIME DESTINATION .)
install(FILES ${SKYLOOM_TEMPLATES} ${SKYLOOM_ICONS} DESTINATION .)

install(CODE "set(SKYLOOM_USER_FILES \"${SKYLOOM_USER_FILES}\")")
install(CODE [[
  foreach(file IN LISTS SKYLOOM_USER_FILES)
    get_filename_component(name "${file}" NAME)
    set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${name}")
    if(EXISTS "${target}" OR IS_SYMLINK "${target}")
      message(STATUS "Kept (the user's): ${target}")
    else()
      # The settings file may come to hold the database password: owner only.
      set(mode OWNER_READ OWNER_WRITE)
      if(name MATCHES "\\.skd$")
        list(APPEND mode GROUP_READ WORLD_READ)
      endif()
      file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}" TYPE FILE FILES "${file}"
           PERMISSIONS ${mode})
    endif()
  endforeach()
]])

# Linux integration: a desktop launcher (SkyloomLive.desktop) and a systemd
# user unit (skyloomlive.service) that runs `SkyloomLive --headless`. Both
# name the executable by its absolute path, which is known only at install
# time (`cmake --install BUILD --prefix DIR` chooses it then), so they are
# written from the templates in data/ by the install step itself.
install(CODE "set(SKYLOOM_LAUNCHER_TEMPLATES \"${PROJECT_SOURCE_DIR}/data\")
set(SKYLOOM_LAUNCHER_STAGE \"${CMAKE_BINARY_DIR}/launchers\")")
install(CODE [[
  get_filename_component(skyloom_folder "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  set(skyloom_program "${skyloom_folder}/SkyloomLive")

  # systemd: a quoted path with "\" and '"' escaped and "%" (systemd's %-codes)
  # doubled; the program's path is not subject to "$" variables.
  foreach(what EXEC FOLDER)
    if(what STREQUAL EXEC)
      set(quoted "${skyloom_program}")
    else()
      set(quoted "${skyloom_folder}")
    endif()
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    string(REPLACE "\"" "\\\"" quoted "${quoted}")
    string(REPLACE "%" "%%" quoted "${quoted}")
    set(SKYLOOM_SERVICE_${what} "\"${quoted}\"")
  endforeach()

  # Desktop entry: inside the quotes of Exec, '"', "`", "$" and "\" take a
  # backslash; then the value's own escapes double every "\"; "%" (field
  # codes) is doubled. Path and Icon are plain values: only "\" is escaped.
  set(quoted "${skyloom_program}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(SKYLOOM_DESKTOP_EXEC "\"${quoted}\"")
  string(REPLACE "\\" "\\\\" SKYLOOM_DESKTOP_PATH "${skyloom_folder}")
  set(SKYLOOM_DESKTOP_ICON "${SKYLOOM_DESKTOP_PATH}/SkyloomLive.svg")

  # One staging folder per prefix: installs to several prefixes may run at once.
  string(MD5 stage "${skyloom_folder}")
  set(stage "${SKYLOOM_LAUNCHER_STAGE}/${stage}")
  file(MAKE_DIRECTORY "${stage}")
  foreach(name SkyloomLive.desktop skyloomlive.service)
    file(READ "${SKYLOOM_LAUNCHER_TEMPLATES}/${name}.in" text)
    string(CONFIGURE "${text}" text @ONLY)
    file(WRITE "${stage}/${name}" "${text}")
  endforeach()
  # Always written anew: an unchanged staged file keeps its time stamp, and
  # file(INSTALL) would take an edited launcher of that time for up to date.
  file(REMOVE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/SkyloomLive.desktop"
              "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/skyloomlive.service")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${stage}/SkyloomLive.desktop" "${stage}/skyloomlive.service")
]])

# --- The Debian package (component "deb") -------------------------------------

install(TARGETS SkyloomLive RUNTIME DESTINATION lib/skyloomlive
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${SKYLOOM_TEMPLATES} ${SKYLOOM_USER_FILES} ${SKYLOOM_ICONS}
              data/SkyloomLive.desktop.in data/skyloomlive.service.in
        DESTINATION share/skyloomlive COMPONENT deb EXCLUDE_FROM_ALL)

# The command on the PATH: lays out the user's program folder, then runs the
# packaged program on it.
install(PROGRAMS data/skyloomlive DESTINATION bin
        COMPONENT deb EXCLUDE_FROM_ALL)

# The menu entry runs the command; the icon comes from the icon theme.
# Read at configure time: an edit of the template configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS data/SkyloomLive.desktop.in)
file(READ data/SkyloomLive.desktop.in text)
set(SKYLOOM_DESKTOP_EXEC skyloomlive)
set(SKYLOOM_DESKTOP_ICON skyloomlive)
string(REGEX REPLACE "\nPath=[^\n]*" "" text "${text}")
string(CONFIGURE "${text}" text @ONLY)
file(WRITE ${CMAKE_BINARY_DIR}/package/skyloomlive.desktop "${text}")
install(FILES ${CMAKE_BINARY_DIR}/package/skyloomlive.desktop DESTINATION share/applications
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${SKYLOOM_ICON_SVG} DESTINATION share/icons/hicolor/scalable/apps
        RENAME skyloomlive.svg COMPONENT deb EXCLUDE_FROM_ALL)
if(SKYLOOM_RSVG_CONVERT)
  install(FILES ${SKYLOOM_ICON_PNG} DESTINATION share/icons/hicolor/256x256/apps
          RENAME skyloomlive.png COMPONENT deb EXCLUDE_FROM_ALL)
endif()
