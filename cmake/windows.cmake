# Cross build for Windows x86-64: the launcher template, its static library of
# system code, the test programs and the test stand-ins.
enable_language(RC)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# zlib, linked statically.
find_library(QLX_ZLIB NAMES libz.a REQUIRED)
target_link_libraries(qlx_media_parser PUBLIC ${QLX_ZLIB})
target_link_libraries(qlxpack_core PUBLIC ${QLX_ZLIB})
target_include_directories(qlxpack_core PRIVATE /usr/x86_64-w64-mingw32/include)

# jni.h from the installed JDK; jni_md.h is the project's own (include/jni).
file(GLOB QLX_JNI_H /usr/lib/jvm/*/include/jni.h)
if(NOT QLX_JNI_H)
    message(FATAL_ERROR "jni.h not found: install a JDK (scripts/setup.sh)")
endif()
list(GET QLX_JNI_H 0 QLX_JNI_H)
file(CREATE_LINK ${QLX_JNI_H} ${QLX_THIRD_PARTY_INCLUDE}/jni.h SYMBOLIC)

set(QLX_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-cast-function-type -Wno-missing-field-initializers)
# A format that the system's msvcrt.dll reads otherwise than the compiler
# expects is an error in the launcher's own code (host/format_check.h).
set(QLX_FORMAT_ERRORS -Werror=format)
# Everything statically: neither libstdc++, libgcc, winpthread nor zlib at run time.
set(QLX_STATIC_LINK -static -static-libgcc -static-libstdc++)
# Libraries that a quiet run does not call before the virtual machine is
# created are delay-loaded: the loader maps them at their first call, not at
# start. Their delay-import libraries are made from mingw-w64's import
# libraries (every export, by name) with dlltool.
set(QLX_DELAY_LOADED user32 gdi32 ole32 oleaut32)
set(QLX_DELAY_LIBS "")
foreach(dll ${QLX_DELAY_LOADED})
    find_library(QLX_IMPORT_${dll} NAMES lib${dll}.a REQUIRED)
    set(def ${CMAKE_BINARY_DIR}/delayimp/${dll}.def)
    set(lib ${CMAKE_BINARY_DIR}/delayimp/lib${dll}_delay.a)
    add_custom_command(OUTPUT ${lib}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/delayimp
        COMMAND ${CMAKE_COMMAND} -DIMPORT_LIB=${QLX_IMPORT_${dll}} -DDLL=${dll}.dll -DDEF=${def}
                -P ${CMAKE_SOURCE_DIR}/cmake/delay_def.cmake
        COMMAND x86_64-w64-mingw32-dlltool --input-def ${def} --dllname ${dll}.dll --output-delaylib ${lib}
        DEPENDS ${QLX_IMPORT_${dll}} ${CMAKE_SOURCE_DIR}/cmake/delay_def.cmake
        COMMENT "delay-import library for ${dll}.dll" VERBATIM)
    add_custom_target(qlx_delay_${dll} DEPENDS ${lib})
    add_library(qlx_delayimp_${dll} STATIC IMPORTED)
    set_target_properties(qlx_delayimp_${dll} PROPERTIES IMPORTED_LOCATION ${lib})
    add_dependencies(qlx_delayimp_${dll} qlx_delay_${dll})
    list(APPEND QLX_DELAY_LIBS qlx_delayimp_${dll})
endforeach()
set(QLX_SYSTEM_LIBS kernel32 ${QLX_DELAY_LIBS} advapi32 shell32 uuid comctl32 comdlg32 uxtheme dwmapi ntdll)

# The system code: one static library per layer, each linking only the
# layers below it (host <- media <- discovery <- launch <- launcher; natives
# and windel on host). scripts/check-layers.sh checks the includes.
set(QLX_LAYERS host media discovery launch windel natives launcher)
set(QLX_LAYER_DEPS_host "")
set(QLX_LAYER_DEPS_media qlx_host qlx_media_parser)
set(QLX_LAYER_DEPS_discovery qlx_media)
set(QLX_LAYER_DEPS_launch qlx_discovery)
set(QLX_LAYER_DEPS_windel qlx_host)
set(QLX_LAYER_DEPS_natives qlx_host)
set(QLX_LAYER_DEPS_launcher qlx_launch qlx_windel)
foreach(layer ${QLX_LAYERS})
    file(GLOB QLX_LAYER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${layer}/*.cpp)
    list(FILTER QLX_LAYER_SOURCES EXCLUDE REGEX "/src/launcher/winmain\\.cpp$|/src/media/media_parser\\.cpp$|/src/media/tar_format\\.cpp$|/src/media/untar_core\\.cpp$|/src/media/crc32\\.cpp$")
    add_library(qlx_${layer} STATIC ${QLX_LAYER_SOURCES})
    target_include_directories(qlx_${layer} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include/jni)
    target_include_directories(qlx_${layer} SYSTEM PUBLIC ${QLX_THIRD_PARTY_INCLUDE})
    target_compile_definitions(qlx_${layer} PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
        _WIN32_WINNT=0x0A00 WINVER=0x0A00)
    target_compile_options(qlx_${layer} PRIVATE ${QLX_WARNINGS} ${QLX_FORMAT_ERRORS})
    target_link_libraries(qlx_${layer} PUBLIC ${QLX_LAYER_DEPS_${layer}} ${QLX_ZLIB} ${QLX_SYSTEM_LIBS})
endforeach()
# Everything the executable carries.
set(QLX_ALL_LAYERS qlx_launcher qlx_launch qlx_discovery qlx_media qlx_media_parser qlx_windel qlx_natives qlx_host)

# Version record, manifest and dialogs.
add_library(qlx_resources OBJECT src/resources/launcher.rc)
set_source_files_properties(src/resources/launcher.rc PROPERTIES
    OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/src/resources/launcher.manifest")

# Links every layer whole, so that every exported native stays in the image.
function(qlx_link_core target)
    target_link_libraries(${target} PRIVATE -Wl,--whole-archive ${QLX_ALL_LAYERS} -Wl,--no-whole-archive
        ${QLX_ZLIB} ${QLX_SYSTEM_LIBS})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include/jni)
    target_include_directories(${target} SYSTEM PRIVATE ${QLX_THIRD_PARTY_INCLUDE})
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
        _WIN32_WINNT=0x0A00 WINVER=0x0A00)
    add_dependencies(${target} ${QLX_ALL_LAYERS})
endfunction()

# The launcher template. Stripped: an unstripped image carries its symbol
# table behind the last section, where the media begins.
add_executable(quillix-launcher WIN32 src/launcher/winmain.cpp $<TARGET_OBJECTS:qlx_resources>)
qlx_link_core(quillix-launcher)
target_compile_options(quillix-launcher PRIVATE ${QLX_WARNINGS} ${QLX_FORMAT_ERRORS})
target_link_options(quillix-launcher PRIVATE ${QLX_STATIC_LINK} -s -Wl,--stack,1048576)

# The builder for Windows: the same core and command line as the native tool,
# linked statically like the launcher.
add_executable(qlxpack tools/qlxpack/main.cpp)
target_link_libraries(qlxpack PRIVATE qlxpack_core)
target_compile_options(qlxpack PRIVATE ${QLX_WARNINGS})
target_link_options(qlxpack PRIVATE ${QLX_STATIC_LINK} -s -municode)

# Tests: GoogleTest built with the same toolchain, run under Wine.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_subdirectory(tests)

# The Windows side of the benchmarks in bench/ (scripts, not tests).
add_executable(qlx_verify_bench bench/verify_bench.cpp)
qlx_link_core(qlx_verify_bench)
target_compile_options(qlx_verify_bench PRIVATE ${QLX_WARNINGS})
target_link_options(qlx_verify_bench PRIVATE ${QLX_STATIC_LINK} -municode)

add_executable(qlx_extract_bench bench/extract_bench.cpp)
qlx_link_core(qlx_extract_bench)
target_compile_options(qlx_extract_bench PRIVATE ${QLX_WARNINGS})
target_link_options(qlx_extract_bench PRIVATE ${QLX_STATIC_LINK} -municode)

add_executable(qlx_discovery_bench bench/discovery_bench.cpp)
qlx_link_core(qlx_discovery_bench)
target_compile_options(qlx_discovery_bench PRIVATE ${QLX_WARNINGS})
target_link_options(qlx_discovery_bench PRIVATE ${QLX_STATIC_LINK} -municode)

add_executable(qlx_trivial WIN32 bench/trivial_exe.cpp)
target_link_options(qlx_trivial PRIVATE ${QLX_STATIC_LINK})
