# The Debian package (cpack -G DEB in a build folder, or scripts/package): made by CPack from the
# install rules (src/app/CMakeLists.txt), installed under /usr with the deployment file in /etc.
# The Windows build makes its installer instead (cmake/WindowsInstaller.cmake).
set(PANELORA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
if(WIN32)
    include(cmake/WindowsInstaller.cmake)
    return()
endif()
include(GNUInstallDirs)

set(PANELORA_PACKAGE_MAINTAINER "Panelora Server developers <developers@panelora-server.example>"
    CACHE STRING "Maintainer of the Debian package: Name <address>")

# The release day is the first three parts of the version (YEAR.MONTH.DAY.BUILD); the manual page
# and the changelog carry it, so the same sources give the same package.
if(PROJECT_VERSION MATCHES "^([0-9][0-9][0-9][0-9])\\.([0-9][0-9])\\.([0-9][0-9])")
    set(PANELORA_RELEASE_DAY "${CMAKE_MATCH_1}-${CMAKE_MATCH_2}-${CMAKE_MATCH_3}")
else()
    string(TIMESTAMP PANELORA_RELEASE_DAY "%Y-%m-%d" UTC)
endif()

# Documents in the form Debian wants: the changelog and the manual page compressed with gzip -9
# without a name or time stamp inside (the same bytes on every build).
function(panelora_gzip file)
    execute_process(COMMAND gzip -9 -n -c ${file} OUTPUT_FILE ${file}.gz COMMAND_ERROR_IS_FATAL ANY)
endfunction()

execute_process(COMMAND date -u -R -d "${PANELORA_RELEASE_DAY} 12:00"
                OUTPUT_VARIABLE PANELORA_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_PACKAGE_CONTACT ${PANELORA_PACKAGE_MAINTAINER})
configure_file(${PANELORA_PACKAGING_DIR}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
panelora_gzip(${PROJECT_BINARY_DIR}/packaging/changelog)
set(PANELORA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/panelora-server)
install(FILES ${PANELORA_PACKAGING_DIR}/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${PANELORA_DOC_DIR})

# A user's changes to the deployment file survive upgrades; dpkg asks before replacing it.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/panelora-server/deployment.json\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME panelora-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Panelora Server developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion server for home flight simulation")
set(CPACK_PACKAGE_DESCRIPTION
    "Runs beside X-Plane on the pilot's computer and serves the cockpit apps on
tablets and phones of the local network over WebSocket: live telemetry, remote
control of the simulator and cockpit displays streamed from the companion
X-Plane plugin. A desktop window shows its status and logs; without a display
it runs as a headless service, also as a systemd user unit.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from the binary (dpkg-shlibdeps); what it loads at run time does not show
# there: Qt's WebP reader for the desktop's images, the CA bundle for TLS.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The emoji font draws the symbols of a few buttons (scan, save) of the desktop windows.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "ca-certificates, qt6-image-formats-plugins, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
