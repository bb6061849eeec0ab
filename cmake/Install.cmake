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
