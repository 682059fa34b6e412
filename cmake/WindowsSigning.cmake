# SPDX-License-Identifier: GPL-3.0-or-later
# Signing, opt-in: where a certificate is given, here or in the environment at packaging time
# (see cmake/sign-windows.sh), the program, its console companion, the uninstaller and the
# installer are signed with osslsigncode. Without one, nothing changes and no shell is needed,
# so that a packager on Windows itself needs none. The password itself is never kept in the
# cache, only the name of a file that holds it.
set(MEMSTATUS_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 certificate to sign the Windows files with")
set(MEMSTATUS_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File that holds the certificate's password")
set(MEMSTATUS_SIGN_TIMESTAMP_URL "" CACHE STRING "Timestamp server for the signatures")

set(MEMSTATUS_SIGN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/sign-windows.sh)
# The command that signs the file after it, as a shell line: for NSIS, whose "%1" is the
# installer or uninstaller it has just written.
set(MEMSTATUS_SIGN_LINE "sh '${MEMSTATUS_SIGN_SCRIPT}' '%1' '${MEMSTATUS_SIGN_PKCS12}' \
'${MEMSTATUS_SIGN_PASSWORD_FILE}' '${MEMSTATUS_SIGN_TIMESTAMP_URL}' '${MEMSTATUS_HOME_PAGE}'")
# Whether signing is asked for, and the shell it then needs, as a script at packaging time.
set(MEMSTATUS_SIGN_CHECK "
if([[${MEMSTATUS_SIGN_PKCS12}]] STREQUAL \"\" AND \"\$ENV{MEMSTATUS_SIGN_PKCS12}\" STREQUAL \"\")
    set(memstatus_signing OFF)
else()
    set(memstatus_signing ON)
    find_program(memstatus_sh sh)
    if(NOT memstatus_sh)
        message(FATAL_ERROR \"Signing the Windows files needs sh and osslsigncode, and no sh is \"
                            \"on PATH: install them (MSYS2 or Git for Windows has sh), or package \"
                            \"without a certificate.\")
    endif()
endif()
")
# cpack reads this before each package: the installer and uninstaller are signed as NSIS
# writes them, where signing is asked for.
set(MEMSTATUS_PACKAGE_CONFIG ${CMAKE_BINARY_DIR}/WindowsSigningPackage.cmake)
file(WRITE ${MEMSTATUS_PACKAGE_CONFIG} "${MEMSTATUS_SIGN_CHECK}
if(memstatus_signing AND CPACK_GENERATOR STREQUAL \"NSIS\")
    # A bracket argument drops the line break that opens it: the first line has its own.
    string(APPEND CPACK_NSIS_DEFINES \"\\n\" [[
  !uninstfinalize \"${MEMSTATUS_SIGN_LINE}\" = 0
  !finalize \"${MEMSTATUS_SIGN_LINE}\" = 0]])
endif()
")
set(CPACK_PROJECT_CONFIG_FILE ${MEMSTATUS_PACKAGE_CONFIG})

# Signs an installed program, after the install has stripped it: a signature covers the bytes.
function(memstatus_sign_installed path)
    install(CODE "${MEMSTATUS_SIGN_CHECK}
if(memstatus_signing)
    execute_process(COMMAND \${memstatus_sh} [[${MEMSTATUS_SIGN_SCRIPT}]]
                            \"\${CMAKE_INSTALL_PREFIX}/${path}\"
                            [[${MEMSTATUS_SIGN_PKCS12}]]
                            [[${MEMSTATUS_SIGN_PASSWORD_FILE}]]
                            [[${MEMSTATUS_SIGN_TIMESTAMP_URL}]]
                            [[${MEMSTATUS_HOME_PAGE}]]
                    COMMAND_ERROR_IS_FATAL ANY)
endif()")
endfunction()
