# `cmake --install BUILD --prefix DIR` lays out a complete program folder in
# DIR: the executable, the settings file and (from DatabaseFiles.cmake) the
# templates and the main database.
install(TARGETS SkyloomLive RUNTIME DESTINATION .)
install(FILES data/SkyloomLiveClient.ini DESTINATION .
        PERMISSIONS OWNER_READ OWNER_WRITE)
