# SPDX-License-Identifier: GPL-3.0-or-later
# MINGW_RUNTIME_DLLS: the compiler's runtime libraries, which a Windows program built with
# MinGW-w64 and the Qt libraries need beside them.
set(MINGW_RUNTIME_DLLS)
foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}")
        message(FATAL_ERROR "The compiler does not know where ${runtime} is")
    endif()
    list(APPEND MINGW_RUNTIME_DLLS ${path})
endforeach()
