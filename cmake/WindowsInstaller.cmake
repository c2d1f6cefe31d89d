# The Windows installer, PaneloraServer-<version>-setup.exe: CPack's NSIS generator (Debian's
# nsis package has makensis) over the install rules below. `cpack -G NSIS` in the build folder.
set(CPACK_PACKAGE_VENDOR "Panelora Server developers")
