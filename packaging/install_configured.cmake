# Installs the files that name installed paths: the manual page and the two
# systemd template units, filled in for the prefix being installed to, plus
# the service user's sysusers entry and the settings folder of the service.
# Run by `cmake --install` (and by cpack); CMAKE_INSTALL_PREFIX is the prefix
# of this install, DESTDIR is honoured by file(INSTALL).

set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr" OR prefix STREQUAL "/")
  set(SYSCONF_DIR "/etc")
elseif(prefix MATCHES "^/opt/")
  set(SYSCONF_DIR "/etc${prefix}")
else()
  set(SYSCONF_DIR "${prefix}/etc")
endif()
if(prefix STREQUAL "/")
  set(prefix "/usr")
endif()
set(BIN_DIR "${prefix}/${VANTREL_BINDIR}")
set(DOC_DIR "${prefix}/${VANTREL_DOCDIR}")
set(UNIT_DIR "${prefix}/lib/systemd")
set(PROJECT_VERSION "${VANTREL_VERSION}")
# One staging folder per destination, so a cpack run and an install at the
# same time do not write over each other's files.
string(MD5 destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(VANTREL_STAGE_DIR "${VANTREL_STAGE_DIR}/${destination}")

file(MAKE_DIRECTORY "${VANTREL_STAGE_DIR}/system" "${VANTREL_STAGE_DIR}/user")
configure_file("${VANTREL_SOURCE_DIR}/systemd/system/vantrel-pc@.service.in"
               "${VANTREL_STAGE_DIR}/system/vantrel-pc@.service" @ONLY)
configure_file("${VANTREL_SOURCE_DIR}/systemd/user/vantrel-pc@.service.in"
               "${VANTREL_STAGE_DIR}/user/vantrel-pc@.service" @ONLY)
configure_file("${VANTREL_SOURCE_DIR}/vantrel-pc.1.in" "${VANTREL_STAGE_DIR}/vantrel-pc.1" @ONLY)
configure_file("${VANTREL_SOURCE_DIR}/vantrel-pc.sysusers" "${VANTREL_STAGE_DIR}/vantrel-pc.conf" COPYONLY)

# Manual pages are installed compressed, as Debian expects; gzip -n keeps the
# archive free of time stamps.
set(man_page "${VANTREL_STAGE_DIR}/vantrel-pc.1")
find_program(VANTREL_GZIP gzip)
if(VANTREL_GZIP)
  execute_process(COMMAND "${VANTREL_GZIP}" -9n -c "${man_page}" OUTPUT_FILE "${man_page}.gz" RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    set(man_page "${man_page}.gz")
  endif()
endif()

file(INSTALL "${man_page}" DESTINATION "${prefix}/${VANTREL_MANDIR}/man1")
file(INSTALL "${VANTREL_STAGE_DIR}/system/vantrel-pc@.service" DESTINATION "${UNIT_DIR}/system")
file(INSTALL "${VANTREL_STAGE_DIR}/user/vantrel-pc@.service" DESTINATION "${UNIT_DIR}/user")
file(INSTALL "${VANTREL_STAGE_DIR}/vantrel-pc.conf" DESTINATION "${prefix}/lib/sysusers.d")
# The folder the system service reads its settings files from.
file(MAKE_DIRECTORY "$ENV{DESTDIR}${SYSCONF_DIR}/vantrel-pc")
file(REMOVE_RECURSE "${VANTREL_STAGE_DIR}")
