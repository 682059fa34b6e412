# SPDX-License-Identifier: GPL-3.0-or-later
# What a Windows user installs: in bin/, the program and its console companion with the Qt
# libraries, the plugins they load and the compiler's runtime beside them, as an NSIS installer
# and as a portable .zip of the same files.

# Qt looks for its plugins in folders beside the program.
foreach(module Core Gui Widgets)
    install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION bin)
endforeach()
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION bin/platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION bin/styles)

install(FILES ${MINGW_RUNTIME_DLLS} DESTINATION bin)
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
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\memstatus.exe")
# Apps & Features: where to find help and what the program is.
set(CPACK_NSIS_HELP_LINK https://memstatus.org/)
set(CPACK_NSIS_URL_INFO_ABOUT https://memstatus.org/)
# A newer version removes the older one first, so that no file it no longer ships stays.
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# A page offers to put bin/ on PATH, so that a console finds "memstatus" (the .com); off by
# default. A silent install does it where asked: /PATH=all (every user) or /PATH=user.
set(CPACK_NSIS_MODIFY_PATH ON)
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS [=[
  IfSilent 0 memstatus_path_chosen
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PATH=" $R1
  IfErrors memstatus_path_chosen
  StrCmp $R1 "all" 0 +3
    WriteINIStr "$PLUGINSDIR\NSIS.InstallOptions.ini" "Field 3" "State" "1"
    Goto memstatus_path_asked
  StrCmp $R1 "user" 0 memstatus_path_chosen
    WriteINIStr "$PLUGINSDIR\NSIS.InstallOptions.ini" "Field 4" "State" "1"
  memstatus_path_asked:
    WriteINIStr "$PLUGINSDIR\NSIS.InstallOptions.ini" "Field 2" "State" "0"
  memstatus_path_chosen:
]=])
set(CPACK_NSIS_MUI_ICON ${CMAKE_BINARY_DIR}/app/memstatus.ico)
set(CPACK_NSIS_MUI_UNIICON ${CMAKE_BINARY_DIR}/app/memstatus.ico)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# A 64-bit installer for a 64-bit program: it needs no 32-bit layer (WoW64) to run. The
# uninstaller and the installer are signed as NSIS writes them, where a certificate is given.
set(CPACK_NSIS_DEFINES "Target amd64-unicode
  !include FileFunc.nsh
  !uninstfinalize \"${MEMSTATUS_SIGN_LINE}\" = 0
  !finalize \"${MEMSTATUS_SIGN_LINE}\" = 0")
# Apps & Features shows the size from here; NSIS knows the installed files' size in KiB.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS [=[
  SectionGetSize 0 $0
  WriteRegDWORD SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall\memstatus" "EstimatedSize" $0
]=])
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
