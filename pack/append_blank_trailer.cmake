# Appends the blank package trailer (the marker and four zero positions, 29 bytes) to the
# as-built installer, unless the file already ends with it.
#   cmake -DFILE=path/to/korvanex -P append_blank_trailer.cmake
if(NOT DEFINED FILE)
    message(FATAL_ERROR "append_blank_trailer: pass -DFILE=<installer>")
endif()
if(NOT EXISTS "${FILE}")
    message(FATAL_ERROR "append_blank_trailer: ${FILE} does not exist")
endif()
set(blank "${CMAKE_CURRENT_LIST_DIR}/blank_trailer.bin")
file(READ "${blank}" blank_hex HEX)

file(SIZE "${FILE}" size)
if(size GREATER_EQUAL 29)
    math(EXPR tail_offset "${size} - 29")
    file(READ "${FILE}" tail_hex OFFSET ${tail_offset} LIMIT 29 HEX)
    if(tail_hex STREQUAL blank_hex)
        return()
    endif()
endif()

# CMake strings cannot hold zero bytes, so the trailer comes from a file and the two are
# concatenated into a temporary file that then replaces the installer.
set(temp "${FILE}.with-trailer")
execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${FILE}" "${blank}"
                OUTPUT_FILE "${temp}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${temp}")
    message(FATAL_ERROR "append_blank_trailer: cannot write ${temp}")
endif()
file(RENAME "${temp}" "${FILE}")
file(CHMOD "${FILE}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
