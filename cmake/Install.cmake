# Service hosting, the installed layout and the Debian package. Included at the end of
# the top-level CMakeLists.txt, once every target exists.
#
# Layout (GNUInstallDirs, prefix /usr for the package):
#   lib/pagora/          pagorad and pagoinst with LOGMSG.DAT and pagomsg.catalog: the
#                        program directory pagorad takes its message files from
#   sbin/                links to pagorad and pagoinst
#   bin/                 pagotool, pagoctl, astet-term
#   share/pagora/        pagorad.ini for the installed layout, demo/*.tti
#   lib/systemd/catalog/ pagomsg.catalog, where the journal reads catalogues
#   lib/systemd/system/  pagora.service, shipped and not enabled
#   share/man/man1, man8 the manual pages
#   share/doc/pagora/    README.md, docs/*.md, copyright, changelog.gz
# The service keeps its state (pagorad.ini, the secrets file, the repository) in
# /var/lib/pagora, the state directory the unit names.

include(GNUInstallDirs)

# --- Service manager notifications and the journal -----------------------------------
# libsystemd's sd_notify and sd_journal_sendv where it is present;
# platform/service_notify.cpp and platform/system_log.cpp speak the notify and journal
# protocols themselves otherwise, and to the sockets that tests name.
option(PAGORA_WITH_LIBSYSTEMD
       "Send service manager notifications and journal entries through libsystemd when found" ON)
if(PAGORA_WITH_LIBSYSTEMD)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(PAGORA_LIBSYSTEMD QUIET IMPORTED_TARGET libsystemd)
  endif()
endif()
if(PAGORA_LIBSYSTEMD_FOUND)
  message(STATUS "Notifications and journal entries through libsystemd ${PAGORA_LIBSYSTEMD_VERSION}")
  target_link_libraries(pagora_platform PUBLIC PkgConfig::PAGORA_LIBSYSTEMD)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/platform/service_notify.cpp
               ${CMAKE_SOURCE_DIR}/platform/system_log.cpp APPEND PROPERTY
               COMPILE_DEFINITIONS PAGORA_HAVE_LIBSYSTEMD)
else()
  message(STATUS "Notifications and journal entries through the built-in senders")
endif()

# --- Installed layout ----------------------------------------------------------------
set(PAGORA_PROGRAM_INSTALL_DIR lib/pagora)  # the program directory of pagorad and pagoinst
set(PAGORA_DATA_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/pagora)
set(PAGORA_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/pagora)
# The state directory of the unit that "pagorad -I" writes (StateDirectory=pagora).
set(PAGORA_STATE_DIR /var/lib/pagora)

install(TARGETS pagorad pagoinst RUNTIME DESTINATION ${PAGORA_PROGRAM_INSTALL_DIR})
install(TARGETS pagotool pagoctl astet-term RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# pagorad reads its message files from its own folder.
install(FILES ${CMAKE_BINARY_DIR}/app/LOGMSG.DAT ${CMAKE_BINARY_DIR}/app/pagomsg.catalog
        DESTINATION ${PAGORA_PROGRAM_INSTALL_DIR})
# The catalogue where the journal reads it, so that pagorad finds it in place at start
# (the service itself may not write below /usr).
install(FILES ${CMAKE_BINARY_DIR}/app/pagomsg.catalog DESTINATION lib/systemd/catalog)

# The administrator's commands, as links: the programs find their folder through
# /proc/self/exe, which names the link's target.
set(PAGORA_LINK_DIR ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${PAGORA_LINK_DIR})
file(RELATIVE_PATH PAGORA_SBIN_TO_PROGRAM /${CMAKE_INSTALL_SBINDIR} /${PAGORA_PROGRAM_INSTALL_DIR})
foreach(program pagorad pagoinst)
  file(CREATE_LINK ${PAGORA_SBIN_TO_PROGRAM}/${program} ${PAGORA_LINK_DIR}/${program} SYMBOLIC)
  install(FILES ${PAGORA_LINK_DIR}/${program} DESTINATION ${CMAKE_INSTALL_SBINDIR})
endforeach()

# pagorad.ini for the installed system: the shipped settings with the repository in the
# state directory and the log in the journal only (standard output goes there too).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/pagorad.ini)
file(READ ${CMAKE_SOURCE_DIR}/app/pagorad.ini PAGORA_INI)
string(REGEX REPLACE "^;[^\n]*\n"
       "; Pagora service program settings. The service reads and writes them as\n; ${PAGORA_STATE_DIR}/pagorad.ini, beside pagorad-secrets.ini.\n\n"
       PAGORA_INI "${PAGORA_INI}")
string(REGEX REPLACE "\n; The page repository:[^\n]*\n(;[^\n]*\n)*Path=[^\n]*"
       "\n; The page repository: one file Page<ppp>.ttx per page set.\nPath=${PAGORA_STATE_DIR}/repository"
       PAGORA_INI "${PAGORA_INI}")
string(REGEX REPLACE "\nLogToConsole=[^\n]*" "\nLogToConsole=0" PAGORA_INI "${PAGORA_INI}")
if(NOT PAGORA_INI MATCHES "\nPath=${PAGORA_STATE_DIR}/repository")
  message(FATAL_ERROR "app/pagorad.ini: no [Repository] Path to place in ${PAGORA_STATE_DIR}")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/installed/pagorad.ini "${PAGORA_INI}")
install(FILES ${CMAKE_BINARY_DIR}/installed/pagorad.ini DESTINATION ${PAGORA_DATA_INSTALL_DIR})

# The unit: made at install time for the prefix installed to, by the code that
# "pagorad -I" writes its unit with (tools/make_unit.cpp).
install(CODE "
  set(unit_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
  file(MAKE_DIRECTORY \"\${unit_dir}\")
  execute_process(COMMAND \"$<TARGET_FILE:pagora_make_unit>\"
                          \"\${CMAKE_INSTALL_PREFIX}/${PAGORA_PROGRAM_INSTALL_DIR}/pagorad\"
                          \"${PAGORA_STATE_DIR}/pagorad.ini\"
                  OUTPUT_FILE \"\${unit_dir}/pagora.service\" RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR \"the unit could not be made\")
  endif()
  file(CHMOD \"\${unit_dir}/pagora.service\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")

# Manual pages and the package's changelog, compressed as Debian keeps them (gzip -9n:
# no name or time stamp, so a rebuild gives the same bytes).
# Who publishes the package: packagers set their own name and address; the default's
# domain is one reserved for examples.
set(PAGORA_PACKAGE_MAINTAINER "Pagora developers <packages@pagora.example>" CACHE STRING
    "The package's maintainer, name and mail address")
find_program(PAGORA_GZIP gzip REQUIRED)
set(PAGORA_MAN_PAGES pagorad.8 pagoinst.8 pagoctl.1 pagotool.1 astet-term.1)
set(packaging_outputs)
foreach(page IN LISTS PAGORA_MAN_PAGES)
  set(out ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${PAGORA_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/man/${page} > ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/man/${page} VERBATIM)
  list(APPEND packaging_outputs ${out})
  string(REGEX REPLACE ".*\\." "" section ${page})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${PAGORA_GZIP} -9n -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
list(APPEND packaging_outputs ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_target(packaging_files ALL DEPENDS ${packaging_outputs})
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${PAGORA_DOC_INSTALL_DIR})

install(DIRECTORY ${CMAKE_SOURCE_DIR}/demo/ DESTINATION ${PAGORA_DATA_INSTALL_DIR}/demo
        FILES_MATCHING PATTERN "*.tti")
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${PAGORA_DOC_INSTALL_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${PAGORA_DOC_INSTALL_DIR}
        FILES_MATCHING PATTERN "*.md")

# --- Debian package (cpack -G DEB) --------------------------------------------------
# Installing creates the user and the state directory with its pagorad.ini and ships the
# unit without enabling or starting it. Removal stops the service (and takes away a unit
# that "pagorad -I" wrote into /etc) and leaves the state directory (configuration,
# secrets, repository) and the user in place.
set(PAGORA_PACKAGE_PREFIX /usr)
set(PAGORA_PACKAGE_SCRIPTS ${CMAKE_BINARY_DIR}/debian)
set(PAGORA_UNIT_PATH /etc/systemd/system/pagora.service)
file(CONFIGURE OUTPUT ${PAGORA_PACKAGE_SCRIPTS}/postinst @ONLY CONTENT [=[#!/bin/sh
# Creates the service's user and state directory; enables and starts nothing.
set -e
if [ "$1" = "configure" ]; then
  # The home folder exists before the user, who owns it once made.
  made_state=
  if [ ! -e @PAGORA_STATE_DIR@ ]; then
    install -d -m 0750 @PAGORA_STATE_DIR@
    made_state=yes
  fi
  if ! getent passwd pagora >/dev/null; then
    adduser --system --group --home @PAGORA_STATE_DIR@ --no-create-home \
      --gecos "Pagora teletext inserter" pagora >/dev/null
  fi
  if [ -n "$made_state" ]; then
    chown pagora:pagora @PAGORA_STATE_DIR@
  fi
  if [ ! -e @PAGORA_STATE_DIR@/repository ]; then
    install -d -o pagora -g pagora -m 0750 @PAGORA_STATE_DIR@/repository
  fi
  if [ ! -e @PAGORA_STATE_DIR@/pagorad.ini ]; then
    install -o pagora -g pagora -m 0640 @PAGORA_PACKAGE_PREFIX@/@PAGORA_DATA_INSTALL_DIR@/pagorad.ini \
      @PAGORA_STATE_DIR@/pagorad.ini
  fi
  if command -v journalctl >/dev/null 2>&1; then
    journalctl --update-catalog >/dev/null 2>&1 || true
  fi
  # The service manager learns of the shipped unit; an upgrade restarts a service that
  # runs, one that does not stays stopped.
  if [ -d /run/systemd/system ]; then
    systemctl --system daemon-reload >/dev/null || true
    if [ -n "$2" ] && command -v deb-systemd-invoke >/dev/null; then
      deb-systemd-invoke try-restart pagora.service >/dev/null || true
    fi
  fi
fi
exit 0
]=])
file(CONFIGURE OUTPUT ${PAGORA_PACKAGE_SCRIPTS}/prerm @ONLY CONTENT [=[#!/bin/sh
# Removal stops the service and removes a unit that "pagorad -I" wrote into /etc; the
# state directory @PAGORA_STATE_DIR@ (pagorad.ini, pagorad-secrets.ini, the repository)
# stays.
set -e
if [ "$1" = "remove" ]; then
  if [ -d /run/systemd/system ] && command -v deb-systemd-invoke >/dev/null; then
    deb-systemd-invoke stop pagora.service >/dev/null || true
  fi
  if [ -e @PAGORA_UNIT_PATH@ ]; then
    @PAGORA_PACKAGE_PREFIX@/@PAGORA_PROGRAM_INSTALL_DIR@/pagorad -U || true
  fi
fi
exit 0
]=])
file(CONFIGURE OUTPUT ${PAGORA_PACKAGE_SCRIPTS}/postrm @ONLY CONTENT [=[#!/bin/sh
# The service manager forgets the removed unit; the state directory stays.
set -e
if [ "$1" = "remove" ] && [ -d /run/systemd/system ]; then
  systemctl --system daemon-reload >/dev/null || true
fi
exit 0
]=])
file(CHMOD ${PAGORA_PACKAGE_SCRIPTS}/postinst ${PAGORA_PACKAGE_SCRIPTS}/prerm
     ${PAGORA_PACKAGE_SCRIPTS}/postrm
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                 WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pagora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PAGORA_PACKAGE_MAINTAINER}")
# Programs without their symbols (lintian's rule); a debugging build is a build of its own.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Teletext inserter service")
set(CPACK_PACKAGE_DESCRIPTION "pagorad keeps a carousel of teletext pages on air through an inserter card
and takes page changes from editorial systems while it runs; pagoinst sets it
up as a systemd service.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${PAGORA_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PAGORA_PACKAGE_SCRIPTS}/postinst
    ${PAGORA_PACKAGE_SCRIPTS}/prerm ${PAGORA_PACKAGE_SCRIPTS}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

# --- The layout test: installs into a scratch root, builds the package and lists it ----
if(PAGORA_TESTS)
  add_test(NAME install_layout
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/setup/install_layout_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_layout PROPERTIES LABELS install SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
