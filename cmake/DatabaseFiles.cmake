# The database files the program ships with, built from the SQL in
# src/store/schema by the small skyloom_mkdb tool (no binaries in the repo).
add_executable(skyloom_mkdb tools/mkdb/mkdb.cpp)
target_link_libraries(skyloom_mkdb PRIVATE SQLite::SQLite3)
skyloom_warnings(skyloom_mkdb)

set(SKYLOOM_SCHEMA_DIR ${PROJECT_SOURCE_DIR}/src/store/schema)
set(SKYLOOM_DATA_DIR ${CMAKE_BINARY_DIR}/data)
set(SKYLOOM_DATABASE_FILES)

# skyloom_database_file(NAME SQL...): data/NAME made from the SQL files, in order.
function(skyloom_database_file name)
  set(output ${SKYLOOM_DATA_DIR}/${name})
  list(TRANSFORM ARGN PREPEND ${SKYLOOM_SCHEMA_DIR}/ OUTPUT_VARIABLE sql)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SKYLOOM_DATA_DIR}
    COMMAND skyloom_mkdb ${output} ${sql}
    DEPENDS skyloom_mkdb ${sql}
    COMMENT "Building database file ${name}"
    VERBATIM)
  set(SKYLOOM_DATABASE_FILES ${SKYLOOM_DATABASE_FILES} ${output} PARENT_SCOPE)
endfunction()

skyloom_database_file(Template1R.skr tick_database.sql)
skyloom_database_file(Template2R.skr chart_file.sql)
skyloom_database_file(SkyloomLive.skd main_database.sql main_sample_rows.sql)
skyloom_database_file(stckinfo.skd stock_list.sql)

add_custom_target(skyloom_database_files ALL DEPENDS ${SKYLOOM_DATABASE_FILES})

# The templates and the main database belong to the program folder (installed
# by Install.cmake). The stock list belongs to the charting program: tests and
# the demo take it from the build's data folder.
