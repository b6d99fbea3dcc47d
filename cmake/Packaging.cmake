# What `cmake --install` puts where, and the Debian package `tarv-updater` that `cpack -G DEB`
# makes of it (scripts/package does both). Included from the top-level CMakeLists.txt after every
# target is defined. Only the programs, their desktop files and their documents are installed: no
# test, benchmark or fuzz executable, and not the package writer behind the demo package.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(TARV_RES ${PROJECT_SOURCE_DIR}/res)

install(TARGETS tarv-updater-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The wizard, its menu entry and its icons come together: an entry is no use without the program.
if(TARGET tarv-updater)
    install(TARGETS tarv-updater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${TARV_RES}/tarv-updater.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    # The package's file type, so that a file manager opens a package with the wizard (the entry
    # names the type); the system's trigger rebuilds the type database on install.
    install(FILES ${TARV_RES}/tarv-updater-mime.xml RENAME tarv-updater.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
    foreach(size IN ITEMS 32 64 128)
        if(size EQUAL 32)
            set(icon ${TARV_RES}/tarv-updater.png)
        else()
            set(icon ${TARV_RES}/tarv-updater-${size}.png)
        endif()
        install(FILES ${icon} RENAME tarv-updater.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
endif()

# udev reads lib/udev/rules.d under /usr (and /usr/local), never under the multiarch library
# folder that GNUInstallDirs may choose, so the path is spelled out.
install(FILES ${TARV_RES}/70-tarv-updater.rules DESTINATION lib/udev/rules.d)

# --- Documentation: the copyright, the Debian changelog, the manual pages -------------------------

# Debian's place for a package's documents is named after the package, not the project
# (CMAKE_INSTALL_DOCDIR would say tarv_updater).
set(TARV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tarv-updater)
install(FILES ${TARV_RES}/debian/copyright DESTINATION ${TARV_DOC_DIR})
# What lintian may not hold against the package, each with its reason.
install(FILES ${TARV_RES}/debian/lintian-overrides RENAME tarv-updater
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)

# The changelog's last entry is the package's version: its upstream part must be the project's,
# and its Debian revision is the package's release. Its date is the manual pages' date.
set(TARV_CHANGELOG ${TARV_RES}/debian/changelog)
file(STRINGS ${TARV_CHANGELOG} tarv_changelog_top LIMIT_COUNT 1)
if(NOT tarv_changelog_top MATCHES "^tarv-updater \\(([^)-]+)-([0-9]+)\\) ")
    message(FATAL_ERROR "${TARV_CHANGELOG} must begin with an entry 'tarv-updater (VERSION-N) ...'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${TARV_CHANGELOG}'s last entry is for ${CMAKE_MATCH_1}, the project is "
                        "${PROJECT_VERSION}: add an entry for it")
endif()
set(TARV_DEB_RELEASE ${CMAKE_MATCH_2})
file(STRINGS ${TARV_CHANGELOG} tarv_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT tarv_changelog_trailer MATCHES ">  (.+)$")
    message(FATAL_ERROR "${TARV_CHANGELOG}: the last entry has no ' -- NAME <MAIL>  DATE' line")
endif()
execute_process(COMMAND date -u -d "${CMAKE_MATCH_1}" +%s
                OUTPUT_VARIABLE TARV_CHANGELOG_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE tarv_date_result)
if(NOT tarv_date_result EQUAL 0)
    message(FATAL_ERROR "${TARV_CHANGELOG}: the date '${CMAKE_MATCH_1}' does not read")
endif()

# Compressed without the file's name and time (-n), so the same changelog gives the same bytes.
find_program(TARV_GZIP gzip REQUIRED)
set(tarv_doc_outputs ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz)
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND ${TARV_GZIP} -9n -c ${TARV_CHANGELOG} > ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz
    DEPENDS ${TARV_CHANGELOG}
    VERBATIM)
install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz DESTINATION ${TARV_DOC_DIR})

# The manual pages are help2man's reading of the programs just built (cmake/manpage.sh), so they
# never drift from --help. Not in a cross build, whose programs do not run here, nor under the
# sanitizers, whose builds are never installed; without help2man a build goes on without them
# (scripts/package insists on them).
if(NOT CMAKE_CROSSCOMPILING AND NOT TARV_SANITIZE)
    find_program(TARV_HELP2MAN help2man)
    if(NOT TARV_HELP2MAN)
        message(STATUS "help2man not found: no manual pages")
    endif()
endif()
if(TARV_HELP2MAN AND NOT CMAKE_CROSSCOMPILING AND NOT TARV_SANITIZE)
    foreach(program IN ITEMS tarv-updater-cli tarv-updater)
        if(NOT TARGET ${program})
            continue()
        endif()
        set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
        add_custom_command(
            OUTPUT ${page}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TARV_CHANGELOG_EPOCH}
                    sh ${PROJECT_SOURCE_DIR}/cmake/manpage.sh $<TARGET_FILE:${program}> ${page}
            DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/manpage.sh
            COMMENT "Writing the manual page of ${program}"
            VERBATIM)
        list(APPEND tarv_doc_outputs ${page})
        install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endforeach()
endif()
add_custom_target(tarv_docs ALL DEPENDS ${tarv_doc_outputs})

# --- The Debian package ---------------------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarv-updater)
set(CPACK_PACKAGE_VENDOR "Tarv updater developers")
set(CPACK_PACKAGE_CONTACT "Tarv updater developers <dev@tarv-updater.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME tarv-updater)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tarv-updater_<version>-<release>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TARV_DEB_RELEASE})  # from res/debian/changelog
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarv updater developers <dev@tarv-updater.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary line comes first in the control file, and CPack puts it there itself.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updater for the Tarv USB HID device")
set(TARV_DEB_DESCRIPTION
    "Reads and checks an update package (TarvUpdate.Bin) and rewrites the firmware
of the Tarv USB HID device over HID.")
if(TARGET tarv-updater)
    string(APPEND TARV_DEB_DESCRIPTION "
The wizard tarv-updater, with its menu entry, leads through an update.")
endif()
string(APPEND TARV_DEB_DESCRIPTION "
The console front end tarv-updater-cli checks a package before it is shipped
and updates one device after another. A udev rule lets the user logged in at
the machine open the device without root.")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${TARV_DEB_DESCRIPTION}")

# The libraries' packages come from dpkg-shlibdeps; udev applies the rule. Qt finds its platform
# plugins at run time, so shlibdeps cannot see that the wizard needs them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(TARV_DEB_DEPENDS udev)
if(TARGET tarv-updater)
    list(APPEND TARV_DEB_DEPENDS qt6-qpa-plugins)
endif()
list(JOIN TARV_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The Wayland platform plugin is a package of its own; an X11 desktop does without it.
if(TARGET tarv-updater)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
endif()

# postinst and postrm: reload the udev rules and apply them to a device plugged in already.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${TARV_RES}/deb/postinst ${TARV_RES}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
