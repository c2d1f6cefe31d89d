# The Windows installer, PaneloraServer-<version>-setup.exe: CPack's NSIS generator (Debian's nsis
# package has makensis) over the install rules of src/app/CMakeLists.txt, made by
# `cpack -G NSIS` in the build folder (into packages/). It installs for every user of the machine
# into Program Files (the elevation prompt asks for it), adds the Start menu entry with the
# program's icon and the uninstaller listed in "Apps & features", offers "Start with Windows" on
# its last page (/AUTOSTART when silent), and with /S installs and uninstalls without a question.
# Installing over an installed version removes that one first; the user's settings stay.
set(CPACK_GENERATOR NSIS)
# The values reach the NSIS script as written here (quotes included).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME PaneloraServer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Panelora Server developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion server for home flight simulation")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# The file a release's DOWNLOAD_URL names.
set(CPACK_PACKAGE_FILE_NAME "PaneloraServer-${PROJECT_VERSION}-setup")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Panelora Server")
# One key for every version, so that a newer one finds the older one to replace.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY PaneloraServer)
set(CPACK_PACKAGE_EXECUTABLES "panelora-server;Panelora Server")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME "Panelora Server")
set(CPACK_NSIS_DISPLAY_NAME "Panelora Server")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/icon.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/icon.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME panelora-server.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MUI_FINISHPAGE_RUN panelora-server.exe)
# A 64-bit installer for the 64-bit program (Debian's nsis has the amd64 stubs): it sees the
# registry and Program Files as the program does, and runs where 32-bit programs cannot.
set(CPACK_NSIS_DEFINES "Target amd64-unicode
!include \"${PANELORA_PACKAGING_DIR}/windows/installer.nsh\"")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "Call PaneloraAfterInstall")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "Call un.PaneloraBeforeUninstall")
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
include(CPack)
