# SPDX-License-Identifier: GPL-3.0-or-later
# What a Windows user installs: the program with the Qt libraries, the plugins it loads and the
# compiler's runtime beside it, as an NSIS installer and as a portable .zip of the same files.

# Qt looks for its plugins in folders beside the program.
foreach(module Core Gui Widgets)
    install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION .)
endforeach()
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)

install(FILES ${MINGW_RUNTIME_DLLS} DESTINATION .)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME memstatus)
set(CPACK_PACKAGE_VENDOR "memstatus maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "memory figures at a glance, and free memory found at once")
set(CPACK_PACKAGE_FILE_NAME memstatus-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY memstatus)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY memstatus)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
# One Start-menu shortcut, named as the program.
set(CPACK_PACKAGE_EXECUTABLES memstatus memstatus)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_DISPLAY_NAME memstatus)
set(CPACK_NSIS_PACKAGE_NAME memstatus)
set(CPACK_NSIS_INSTALLED_ICON_NAME memstatus.exe)
set(CPACK_NSIS_MUI_ICON ${CMAKE_BINARY_DIR}/app/memstatus.ico)
set(CPACK_NSIS_MUI_UNIICON ${CMAKE_BINARY_DIR}/app/memstatus.ico)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# A 64-bit installer for a 64-bit program: it needs no 32-bit layer (WoW64) to run.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
# Apps & Features shows the size from here; NSIS knows the installed files' size in KiB.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS [=[
  SectionGetSize 0 $0
  WriteRegDWORD SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall\memstatus" "EstimatedSize" $0
]=])
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
