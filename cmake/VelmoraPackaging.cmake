# Debian packages of the Linux edition, by CPack's DEB generator: `velmora`
# (the program, its application library, launcher entry and icons) and
# `velmora-serveur` (the server, its unit, system user and settings). The
# version is the project's; `./velmora package` builds both. Not from a
# sanitizer build: those are for the tests, never shipped.
if(VELMORA_WINDOWS_LANE OR VELMORA_SANITIZE OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

include(GNUInstallDirs)
set(_deb ${PROJECT_BINARY_DIR}/debian)
string(TIMESTAMP _deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(_deb_maintainer "Velmora <paquets@velmora.org>")

# Each package carries its copyright and a changelog in its doc folder (native
# packages: the version has no Debian revision).
foreach(pkg velmora velmora-serveur)
  file(WRITE ${_deb}/${pkg}/changelog
    "${pkg} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Build ${VELMORA_BUILD_NUMBER}.\n\n"
    " -- ${_deb_maintainer}  ${_deb_date}\n")
  add_custom_command(OUTPUT ${_deb}/${pkg}/changelog.gz
    COMMAND gzip -9nf -k changelog
    DEPENDS ${_deb}/${pkg}/changelog
    WORKING_DIRECTORY ${_deb}/${pkg}
    VERBATIM)
endforeach()

# The server's manual page, its --help rendered by help2man.
find_program(HELP2MAN_PROGRAM help2man)
set(_man_outputs ${_deb}/velmora/changelog.gz ${_deb}/velmora-serveur/changelog.gz)
if(HELP2MAN_PROGRAM)
  add_custom_command(OUTPUT ${_deb}/velmora-serveur.8.gz
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${HELP2MAN_PROGRAM} --no-info
            --include=${PROJECT_SOURCE_DIR}/server/debian/velmora-serveur.h2m --section=8 --version-string=${PROJECT_VERSION}
            "--name=serveur de rendez-vous de Velmora" --output=${_deb}/velmora-serveur.8
            $<TARGET_FILE:velmora-serveur>
    COMMAND gzip -9nf ${_deb}/velmora-serveur.8
    DEPENDS velmora-serveur ${PROJECT_SOURCE_DIR}/server/debian/velmora-serveur.h2m
    VERBATIM)
  list(APPEND _man_outputs ${_deb}/velmora-serveur.8.gz)
  install(FILES ${_deb}/velmora-serveur.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT serveur)
endif()
add_custom_command(OUTPUT ${_deb}/velmora.1.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/runner/linux/debian/velmora.1 > ${_deb}/velmora.1.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/runner/linux/debian/velmora.1)
list(APPEND _man_outputs ${_deb}/velmora.1.gz)
install(FILES ${_deb}/velmora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT velmora)
add_custom_target(debian_files ALL DEPENDS ${_man_outputs})

set(_srv ${PROJECT_SOURCE_DIR}/server)
install(TARGETS velmora-serveur RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT serveur)
install(FILES ${_srv}/velmora-serveur.service DESTINATION /lib/systemd/system COMPONENT serveur)
install(FILES ${_srv}/debian/velmora-serveur.sysusers DESTINATION lib/sysusers.d
  RENAME velmora-serveur.conf COMPONENT serveur)
install(FILES ${_srv}/debian/velmora-serveur.tmpfiles DESTINATION lib/tmpfiles.d
  RENAME velmora-serveur.conf COMPONENT serveur)
install(FILES ${_srv}/debian/velmora-serveur.default DESTINATION /etc/default
  RENAME velmora-serveur COMPONENT serveur)
install(FILES ${_srv}/README.md ${_srv}/debian/copyright ${_deb}/velmora-serveur/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora-serveur COMPONENT serveur)
install(FILES ${PROJECT_SOURCE_DIR}/runner/linux/debian/copyright ${_deb}/velmora/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora COMPONENT velmora)
file(WRITE ${_deb}/conffiles "/etc/default/velmora-serveur\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_CONTACT "${_deb_maintainer}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/paquets)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL velmora serveur)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${_deb_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_VELMORA_PACKAGE_NAME velmora)
set(CPACK_COMPONENT_VELMORA_DESCRIPTION "remote control of computers, French interface
Velmora lets this PC be seen and controlled from another device, or sees and
controls another one, through a self-hosted rendezvous server
(velmora-serveur) and a direct WebRTC connection.")
# What the program loads by name, which dpkg-shlibdeps cannot see: the QML
# modules of its screens, Qt's SVG image plugin, the GStreamer elements of
# WebRTC, capture and sound, and bsdtar for its own updates.
set(CPACK_DEBIAN_VELMORA_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, \
qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, libqt6svg6, \
gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice, \
gstreamer1.0-pulseaudio, libarchive-tools")
set(CPACK_DEBIAN_VELMORA_PACKAGE_RECOMMENDS "qt6-wayland, qt6-qpa-plugins")

set(CPACK_DEBIAN_SERVEUR_PACKAGE_NAME velmora-serveur)
set(CPACK_COMPONENT_SERVEUR_DESCRIPTION "rendezvous server of Velmora
Accounts, devices, one-time codes, grants, the WebRTC signaling relay,
history, two-step sign-in, STUN/TURN credentials and signed updates of the
Velmora remote-control application, on one port. Runs as the system user
_velmora-serveur with its data in /var/lib/velmora-serveur.")
# systemd-sysusers and systemd-tmpfiles make its user and state folder.
set(CPACK_DEBIAN_SERVEUR_PACKAGE_DEPENDS "systemd | systemd-standalone-sysusers")
set(CPACK_DEBIAN_SERVEUR_PACKAGE_CONTROL_EXTRA
  ${_srv}/debian/postinst ${_srv}/debian/prerm ${_srv}/debian/postrm ${_deb}/conffiles)

include(CPack)
