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
#   share/doc/pagora/    README.md and docs/*.md
# The service keeps its state (pagorad.ini, the secrets file, the repository) in
# /var/lib/pagora, the state directory the unit written by "pagorad -I" names.

include(GNUInstallDirs)

# --- Service manager notifications -------------------------------------------------
# libsystemd's sd_notify where it is present; platform/service_notify.cpp speaks the
# notify protocol itself otherwise.
option(PAGORA_WITH_LIBSYSTEMD "Send service manager notifications through libsystemd when found" ON)
if(PAGORA_WITH_LIBSYSTEMD)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(PAGORA_LIBSYSTEMD QUIET IMPORTED_TARGET libsystemd)
  endif()
endif()
if(PAGORA_LIBSYSTEMD_FOUND)
  message(STATUS "Service notifications through libsystemd ${PAGORA_LIBSYSTEMD_VERSION}")
  target_link_libraries(pagora_platform PUBLIC PkgConfig::PAGORA_LIBSYSTEMD)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/platform/service_notify.cpp APPEND PROPERTY
               COMPILE_DEFINITIONS PAGORA_HAVE_LIBSYSTEMD)
else()
  message(STATUS "Service notifications through the built-in notify sender")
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

install(DIRECTORY ${CMAKE_SOURCE_DIR}/demo/ DESTINATION ${PAGORA_DATA_INSTALL_DIR}/demo
        FILES_MATCHING PATTERN "*.tti")
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${PAGORA_DOC_INSTALL_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${PAGORA_DOC_INSTALL_DIR}
        FILES_MATCHING PATTERN "*.md")

# --- Debian package (cpack -G DEB) --------------------------------------------------
# Installing creates the user and the state directory with its pagorad.ini and enables
# nothing: "pagorad -I" (or pagoinst) installs the unit. Removal takes the unit away with
# the program and leaves the state directory (configuration, secrets, repository) and
# the user in place.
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
  # An upgrade restarts a service that runs; one that does not stays stopped.
  if [ -d /run/systemd/system ] && [ -e @PAGORA_UNIT_PATH@ ]; then
    systemctl daemon-reload || true
    systemctl try-restart pagora.service || true
  fi
fi
exit 0
]=])
file(CONFIGURE OUTPUT ${PAGORA_PACKAGE_SCRIPTS}/prerm @ONLY CONTENT [=[#!/bin/sh
# Removal stops the service and removes the unit that "pagorad -I" wrote; the state
# directory @PAGORA_STATE_DIR@ (pagorad.ini, pagorad-secrets.ini, the repository) stays.
set -e
if [ "$1" = "remove" ] && [ -e @PAGORA_UNIT_PATH@ ]; then
  if [ -d /run/systemd/system ]; then
    systemctl stop pagora.service || true
  fi
  @PAGORA_PACKAGE_PREFIX@/@PAGORA_PROGRAM_INSTALL_DIR@/pagorad -U || true
fi
exit 0
]=])
file(CHMOD ${PAGORA_PACKAGE_SCRIPTS}/postinst ${PAGORA_PACKAGE_SCRIPTS}/prerm
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                 WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pagora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Pagora developers <pagora@localhost>")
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
    ${PAGORA_PACKAGE_SCRIPTS}/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

# --- The layout test: installs into a scratch root, builds the package and lists it ----
if(PAGORA_TESTS)
  add_test(NAME install_layout
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/setup/install_layout_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_layout PROPERTIES LABELS install SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
