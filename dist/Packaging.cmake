# The Debian package: `cpack -G DEB` in the build folder gives
# korvelfm_<version>-<release>_<arch>.deb.
set(CPACK_PACKAGE_NAME korvelfm)
set(CPACK_PACKAGE_VENDOR "KorvelFM")
set(CPACK_PACKAGE_CONTACT "KorvelFM maintainers <korvelfm@halvorn.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "station for the Korvel USB FM radio dongle")
set(CPACK_PACKAGE_DESCRIPTION
    "KorvelFM operates the Korvel USB FM dongle (144-450 MHz) as a station: control,\n\
listening, push-to-talk transmission and an unattended Remote mode (parrot and\n\
DTMF voice messages), with a window or headless, and Hamlib network control.\n\
Includes korvel-sim, a simulated dongle for trying it without the hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package's first build of this version; its entry in dist/changelog
# names the same.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its sound back end as a plugin, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5multimedia5-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libhamlib-utils")
set(CPACK_STRIP_FILES ON)
# The udev rule applies to a dongle already plugged in, and its removal too.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
