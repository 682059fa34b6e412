# SPDX-License-Identifier: GPL-3.0-or-later
# Signing, opt-in: where a certificate is given, here or in the environment at packaging time
# (see cmake/sign-windows.sh), the program, its console companion, the uninstaller and the
# installer are signed with osslsigncode. Without one, nothing changes. The password itself is
# never kept in the cache, only the name of a file that holds it.
set(MEMSTATUS_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 certificate to sign the Windows files with")
set(MEMSTATUS_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File that holds the certificate's password")
set(MEMSTATUS_SIGN_TIMESTAMP_URL "" CACHE STRING "Timestamp server for the signatures")

set(MEMSTATUS_SIGN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/sign-windows.sh)
# The command that signs the file after it, as a shell line: for NSIS, whose "%1" is the
# installer or uninstaller it has just written.
set(MEMSTATUS_SIGN_LINE "sh '${MEMSTATUS_SIGN_SCRIPT}' '%1' '${MEMSTATUS_SIGN_PKCS12}' \
'${MEMSTATUS_SIGN_PASSWORD_FILE}' '${MEMSTATUS_SIGN_TIMESTAMP_URL}'")

# Signs an installed program, after the install has stripped it: a signature covers the bytes.
function(memstatus_sign_installed path)
    install(CODE "execute_process(COMMAND sh [[${MEMSTATUS_SIGN_SCRIPT}]]
                                          \"\${CMAKE_INSTALL_PREFIX}/${path}\"
                                          [[${MEMSTATUS_SIGN_PKCS12}]]
                                          [[${MEMSTATUS_SIGN_PASSWORD_FILE}]]
                                          [[${MEMSTATUS_SIGN_TIMESTAMP_URL}]]
                                  COMMAND_ERROR_IS_FATAL ANY)")
endfunction()
