# The Debian package (cpack -G DEB in the Release tree; scripts/build-deb.sh builds and checks
# it). It holds what `cmake --install` installs (program, desktop entry, icon, manual page,
# README and the docs pages) without the stand-alone unit, plus the package's own parts
# (component Debian, left out of a plain install): the unit for the system user velloran, the
# commented default Velloran.ini that postinst copies to /var/lib/velloran when none is there,
# the copyright file and the changelog.
set(velloran_debian ${PROJECT_SOURCE_DIR}/packaging/debian)

# The commented default configuration, generated from the table of keys like the reference.
set(velloran_default_ini ${PROJECT_BINARY_DIR}/packaging/Velloran.ini)
add_custom_command(
  OUTPUT ${velloran_default_ini}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND velloran_config_reference --ini ${velloran_default_ini}
  DEPENDS velloran_config_reference
  COMMENT "Writing the default Velloran.ini"
  VERBATIM)
set(velloran_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
find_program(VELLORAN_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${velloran_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND sh -c "${VELLORAN_GZIP} -9n < '${velloran_debian}/changelog' > '${velloran_changelog}'"
  DEPENDS ${velloran_debian}/changelog
  COMMENT "Compressing the package changelog"
  VERBATIM)
# The manual page, compressed the Debian way (gzip -9n: no name or time stamp inside); part of
# the plain install too.
set(velloran_manpage ${PROJECT_BINARY_DIR}/packaging/velloran.1.gz)
add_custom_command(
  OUTPUT ${velloran_manpage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND sh -c "${VELLORAN_GZIP} -9n < '${PROJECT_SOURCE_DIR}/packaging/velloran.1' > '${velloran_manpage}'"
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/velloran.1
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(velloran_package_files ALL
                  DEPENDS ${velloran_default_ini} ${velloran_changelog} ${velloran_manpage})
install(FILES ${velloran_manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian's systemd units live in /lib/systemd/system.
install(FILES ${velloran_debian}/velloran.service DESTINATION /lib/systemd/system
        COMPONENT Debian EXCLUDE_FROM_ALL)
install(FILES ${velloran_default_ini} DESTINATION ${CMAKE_INSTALL_DATADIR}/velloran
        COMPONENT Debian EXCLUDE_FROM_ALL)
install(FILES ${velloran_debian}/copyright ${velloran_changelog}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velloran COMPONENT Debian EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME velloran)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Velloran developers")
set(VELLORAN_PACKAGE_MAINTAINER "The Velloran developers <velloran@example.org>"
    CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_CONTACT "${VELLORAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multi-channel broadcast logging recorder")
set(CPACK_PACKAGE_DESCRIPTION
    "Records several audio inputs (sound cards through ALSA, JACK or PulseAudio,
and internet streams) around the clock into clock-aligned files (MP3, MP2,
Ogg Vorbis, WAV or any command-line encoder), lists them in SQLite, raises
silence and storage alarms by log, HTTP and e-mail, can re-stream, and serves
a web service and web pages. Runs as a desktop window or as a headless
systemd service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# What goes in: the plain install (the stand-alone unit is component Manual) and the Debian
# parts.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};Velloran;Unspecified;/"
                                 "${PROJECT_BINARY_DIR};Velloran;Debian;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "lame, twolame, vorbis-tools")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${velloran_debian}/postinst ${velloran_debian}/prerm ${velloran_debian}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
include(CPack)
