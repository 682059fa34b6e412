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
# Apps & Features: where to find help and what the program is, where the build names them.
set(CPACK_NSIS_HELP_LINK "${MEMSTATUS_BUG_REPORTS}")
set(CPACK_NSIS_URL_INFO_ABOUT "${MEMSTATUS_HOME_PAGE}")
# A page offers to put cmd/ on PATH, so that a console finds "memstatus": a launcher of the
# companion, with no library beside it that another program could load through PATH. Off by
# default; a silent install does it where asked (/PATH=all for every user, /PATH=user), and a
# silent upgrade that names none keeps the choice of the version it replaces.
set(CPACK_NSIS_MODIFY_PATH ON)
set(MEMSTATUS_UNINSTALL_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\memstatus")
# The PATH choice of the version being replaced, read before that version's uninstaller takes
# it away: preselected on the page, and kept by a silent upgrade that names none.
set(MEMSTATUS_PATH_CHOICE "
  Function memstatusPathChoice
    ReadRegStr $R6 HKLM \"${MEMSTATUS_UNINSTALL_KEY}\" \"AddToPathAllUsers\"
    ReadRegStr $R7 HKLM \"${MEMSTATUS_UNINSTALL_KEY}\" \"AddToPathCurrentUser\"
    StrCpy $R1 \"\"
    StrCmp $R6 \"1\" 0 +2
      StrCpy $R1 \"all\"
    StrCmp $R7 \"1\" 0 +2
      StrCpy $R1 \"user\"
    IfSilent 0 memstatus_path_named
    \${GetParameters} $R0
    ClearErrors
    \${GetOptions} $R0 \"/PATH=\" $R0
    IfErrors memstatus_path_named
      StrCpy $R1 $R0
    memstatus_path_named:
    StrCmp $R1 \"all\" 0 +3
      WriteINIStr \"$PLUGINSDIR\\NSIS.InstallOptions.ini\" \"Field 3\" \"State\" \"1\"
      Goto memstatus_path_asked
    StrCmp $R1 \"user\" 0 memstatus_path_chosen
      WriteINIStr \"$PLUGINSDIR\\NSIS.InstallOptions.ini\" \"Field 4\" \"State\" \"1\"
    memstatus_path_asked:
      WriteINIStr \"$PLUGINSDIR\\NSIS.InstallOptions.ini\" \"Field 2\" \"State\" \"0\"
    memstatus_path_chosen:
  FunctionEnd")
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "
  ReadRegStr $R5 HKLM \"${MEMSTATUS_UNINSTALL_KEY}\" \"UninstallString\"
  ; Shown, the page had the earlier choice preselected and the user's word counts.
  IfSilent 0 +2
    Call memstatusPathChoice
  ; A newer version removes the older one first, so that no file it no longer ships stays.
  StrCmp $R5 \"\" memstatus_no_older
    StrCpy $R8 $R5 1
    StrCmp $R8 '\"' 0 +2
      StrCpy $R5 $R5 -1 1
    \${GetParent} $R5 $R8
    ExecWait '\"$R5\" /S _?=$R8'
  memstatus_no_older:
")
# The installer's strings hold 1,024 characters and would cut a longer PATH: our helper reads
# and writes it whole, and the template's own PATH code is passed by.
set(MEMSTATUS_PATH_HELPER "\"$INSTDIR\\bin\\memstatus-path.exe\"")
set(MEMSTATUS_PATH_REPORT "
    Pop $1
    DetailPrint \"$1\"
    MessageBox MB_OK|MB_ICONEXCLAMATION \"$1\" /SD IDOK
    IfSilent 0 +4
      FileOpen $2 \"$TEMP\\memstatus-install.log\" a
      FileWrite $2 \"$1$\\r$\\n\"
      FileClose $2")
# Apps & Features shows the size from here; NSIS knows the installed files' size in KiB.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  SectionGetSize 0 $0
  WriteRegDWORD SHCTX \"${MEMSTATUS_UNINSTALL_KEY}\" \"EstimatedSize\" $0
  ; An older version put bin on PATH.
  nsExec::Exec '${MEMSTATUS_PATH_HELPER} remove machine \"$INSTDIR\\bin\"'
  Pop $0
  nsExec::Exec '${MEMSTATUS_PATH_HELPER} remove user \"$INSTDIR\\bin\"'
  Pop $0
  StrCmp $DO_NOT_ADD_TO_PATH \"1\" memstatus_path_done
  StrCpy $R1 \"user\"
  StrCmp $ADD_TO_PATH_ALL_USERS \"1\" 0 +2
    StrCpy $R1 \"machine\"
  nsExec::ExecToStack '${MEMSTATUS_PATH_HELPER} add $R1 \"$INSTDIR\\cmd\"'
  Pop $0
  ; 3: an entry named cmd already, the user's own, which the uninstaller is to leave.
  StrCmp $0 \"3\" memstatus_path_kept
  StrCmp $0 \"0\" 0 memstatus_path_refused
    WriteRegStr SHCTX \"${MEMSTATUS_UNINSTALL_KEY}\" \"PathEntryAdded\" $R1
  memstatus_path_kept:
    Pop $1
    Goto memstatus_path_done
  memstatus_path_refused:
  ${MEMSTATUS_PATH_REPORT}
  memstatus_path_done:
  StrCpy $DO_NOT_ADD_TO_PATH \"1\"
")
# Only the entry that the installer added goes: one that named cmd before it stays.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  ReadRegStr $R1 SHCTX \"${MEMSTATUS_UNINSTALL_KEY}\" \"PathEntryAdded\"
  StrCmp $R1 \"\" memstatus_path_gone
    nsExec::ExecToStack '${MEMSTATUS_PATH_HELPER} remove $R1 \"$INSTDIR\\cmd\"'
    Pop $0
    StrCmp $0 \"0\" memstatus_path_gone
    ${MEMSTATUS_PATH_REPORT}
  memstatus_path_gone:
")
set(CPACK_NSIS_MUI_ICON ${CMAKE_BINARY_DIR}/app/memstatus.ico)
set(CPACK_NSIS_MUI_UNIICON ${CMAKE_BINARY_DIR}/app/memstatus.ico)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# A 64-bit installer for a 64-bit program: it needs no 32-bit layer (WoW64) to run. Where a
# certificate is given, cpack's project configuration adds the signing (WindowsSigning.cmake).
set(CPACK_NSIS_DEFINES "Target amd64-unicode
  !include FileFunc.nsh
  !define MUI_CUSTOMFUNCTION_GUIINIT memstatusPathChoice
  ${MEMSTATUS_PATH_CHOICE}")
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
