# The Debian package: `cpack -G DEB` in the build folder. Its dependencies
# come from the shared libraries the program links (dpkg-shlibdeps).

set(CPACK_PACKAGE_NAME vantrel-pc)
set(CPACK_PACKAGE_VENDOR "Halvern")
set(CPACK_PACKAGE_CONTACT "Vantrel-PC maintainers <vantrel-pc@halvern.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live audio streaming encoder (AAC, HE-AAC)")
set(CPACK_PACKAGE_DESCRIPTION
    "Captures sound from an ALSA input (or a built-in test tone), encodes it to AAC-LC, HE-AAC or
HE-AAC v2 with fdk-aac and streams it to a SHOUTcast, Icecast2 or Ultravox 3 server with
now-playing titles. Runs with a small front-panel window or headless as a systemd service.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
# Staged with DESTDIR so the install step sees the package's own prefix and
# the units and manual page name /usr/bin and /etc.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://www.halvern.example/")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/postinst;${PROJECT_SOURCE_DIR}/packaging/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
