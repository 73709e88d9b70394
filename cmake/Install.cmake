# `cmake --install BUILD --prefix DIR` lays out a complete program folder in
# DIR: the executable, the settings file and (from DatabaseFiles.cmake) the
# templates and the main database.
install(TARGETS SkyloomLive RUNTIME DESTINATION .)
install(FILES data/SkyloomLiveClient.ini DESTINATION .
        PERMISSIONS OWNER_READ OWNER_WRITE)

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
  string(REPLACE "\\" "\\\\" quoted "${skyloom_program}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(SKYLOOM_SERVICE_EXEC "\"${quoted}\"")

  # Desktop entry: inside the quotes of Exec, '"', "`", "$" and "\" take a
  # backslash; then the value's own escapes double every "\"; "%" (field
  # codes) is doubled.
  set(quoted "${skyloom_program}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(SKYLOOM_DESKTOP_EXEC "\"${quoted}\"")
  string(REPLACE "\\" "\\\\" SKYLOOM_DESKTOP_PATH "${skyloom_folder}")

  # One staging folder per prefix: installs to several prefixes may run at once.
  string(MD5 stage "${skyloom_folder}")
  set(stage "${SKYLOOM_LAUNCHER_STAGE}/${stage}")
  file(MAKE_DIRECTORY "${stage}")
  foreach(name SkyloomLive.desktop skyloomlive.service)
    file(READ "${SKYLOOM_LAUNCHER_TEMPLATES}/${name}.in" text)
    string(CONFIGURE "${text}" text @ONLY)
    file(WRITE "${stage}/${name}" "${text}")
  endforeach()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${stage}/SkyloomLive.desktop" "${stage}/skyloomlive.service")
]])
