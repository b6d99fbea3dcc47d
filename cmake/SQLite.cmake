# SQLite for the run database, as the target SQLite::SQLite3 on both systems. Linux links Debian's
# libsqlite3. Debian builds SQLite for Linux only, so the Windows build compiles it into the
# programs from Debian's own source package of the same version: scripts/windows-sqlite fetches it
# (once, into a cache outside the build folders) and makes the amalgamation; the cross compiler
# builds it here.
include_guard(GLOBAL)

# The one pin: the version of Debian's libsqlite3-dev, which the Windows build fetches the source
# of. TARV_SQLITE_VERSION is its upstream part, the version both systems' tests expect.
set(TARV_SQLITE_DEBIAN_VERSION 3.40.1-2+deb12u2)
string(REGEX REPLACE "^([0-9]+:)?([^-]+)-.*$" "\\2" TARV_SQLITE_VERSION
       ${TARV_SQLITE_DEBIAN_VERSION})

if(NOT WIN32)
    find_package(SQLite3 REQUIRED)
    return()
endif()

execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows-sqlite ${TARV_SQLITE_DEBIAN_VERSION}
    OUTPUT_VARIABLE tarv_sqlite_dir OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE tarv_sqlite_result)
if(NOT tarv_sqlite_result EQUAL 0 OR NOT EXISTS ${tarv_sqlite_dir}/sqlite3.c)
    message(FATAL_ERROR "No SQLite for the Windows build: scripts/windows-sqlite failed (its "
                        "message is above)")
endif()
message(STATUS "SQLite ${TARV_SQLITE_DEBIAN_VERSION} from Debian's source: ${tarv_sqlite_dir}")
# A cache emptied since (or a changed script) makes the next build configure again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tarv_sqlite_dir}/sqlite3.c
                                                             ${PROJECT_SOURCE_DIR}/scripts/windows-sqlite)

enable_language(C)
# Built only when something links it. Without our warning flags: SQLite's code is not ours, and
# its warnings must not stop a -Werror build. Its header comes in as a system header.
add_library(tarv_sqlite3 STATIC EXCLUDE_FROM_ALL ${tarv_sqlite_dir}/sqlite3.c)
target_include_directories(tarv_sqlite3 SYSTEM PUBLIC ${tarv_sqlite_dir})
target_compile_definitions(tarv_sqlite3 PRIVATE
    # Serialized, as Debian builds it: a connection may be used from more than one thread.
    SQLITE_THREADSAFE=1
    # The updater loads no code from files; a database (or an injected statement) cannot either.
    SQLITE_OMIT_LOAD_EXTENSION
    # A double-quoted text is a name only, never a string literal: a misspelt column is an error
    # instead of a silent constant.
    SQLITE_DQS=0
    # As Debian's libsqlite3, so that the same file names and SQL behave alike on both systems:
    # URI file names, LIKE never matching a blob, deleted content overwritten.
    SQLITE_USE_URI=1 SQLITE_LIKE_DOESNT_MATCH_BLOBS SQLITE_SECURE_DELETE
    # No global counters of memory use (sqlite3_memory_used): they take a mutex on every
    # allocation and nothing reads them.
    SQLITE_DEFAULT_MEMSTATUS=0)
add_library(SQLite::SQLite3 ALIAS tarv_sqlite3)
