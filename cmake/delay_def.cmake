# Writes the module definition file of a system DLL from its mingw-w64
# import library: every function the library names, for dlltool to make a
# delay-import library of. Arguments: IMPORT_LIB, DLL, DEF.
execute_process(COMMAND x86_64-w64-mingw32-nm -g --defined-only ${IMPORT_LIB}
                OUTPUT_VARIABLE symbols ERROR_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm ${IMPORT_LIB} failed")
endif()
# Import thunks are the text symbols ("T name"); descriptors and __imp_
# pointers are not exports.
string(REGEX MATCHALL "[0-9a-fA-F]+ T [A-Za-z_][A-Za-z0-9_@?$]*" thunks "${symbols}")
set(text "LIBRARY ${DLL}\nEXPORTS\n")
set(seen "")
foreach(line ${thunks})
    string(REGEX REPLACE "^[0-9a-fA-F]+ T " "" name "${line}")
    list(APPEND seen ${name})
endforeach()
list(REMOVE_DUPLICATES seen)
foreach(name ${seen})
    string(APPEND text "${name}\n")
endforeach()
file(WRITE ${DEF} "${text}")
