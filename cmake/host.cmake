# Native (Linux) build: the builder `qlxpack` and its tests.
find_package(ZLIB REQUIRED)
target_link_libraries(qlx_media_parser PUBLIC ZLIB::ZLIB)
target_link_libraries(qlxpack_core PUBLIC ZLIB::ZLIB)

add_executable(qlxpack tools/qlxpack/main.cpp)
target_link_libraries(qlxpack PRIVATE qlxpack_core)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_executable(qlxpack_tests tests/host/qlxpack_test.cpp tests/host/media_parser_test.cpp tests/host/tar_format_test.cpp
    tests/host/crc32_test.cpp)
target_link_libraries(qlxpack_tests PRIVATE qlxpack_core GTest::gtest_main)
target_include_directories(qlxpack_tests SYSTEM PRIVATE ${QLX_THIRD_PARTY_INCLUDE})
target_compile_definitions(qlxpack_tests PRIVATE
    QLXPACK_EXE="$<TARGET_FILE:qlxpack>"
    QLX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(qlxpack_tests qlxpack)
include(GoogleTest)
gtest_discover_tests(qlxpack_tests TEST_PREFIX "host." DISCOVERY_MODE PRE_TEST)

# libFuzzer targets of the portable readers (fuzz/), with the sanitizers.
if(QLX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    foreach(target media tar manifest command_line crc32)
        add_executable(fuzz_${target} fuzz/fuzz_${target}.cpp)
        target_link_libraries(fuzz_${target} PRIVATE qlxpack_core)
        target_include_directories(fuzz_${target} SYSTEM PRIVATE ${QLX_THIRD_PARTY_INCLUDE})
        target_compile_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
        target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
    endforeach()
    # Portable host code the fuzzer drives directly.
    target_sources(fuzz_command_line PRIVATE src/host/command_line.cpp)
endif()

# The untar core: native tests, and its fuzz target (whole gzip or raw tar
# into a checking sink in memory).
target_sources(qlxpack_tests PRIVATE tests/host/untar_core_test.cpp)
if(QLX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(fuzz_untar fuzz/fuzz_untar.cpp)
    target_link_libraries(fuzz_untar PRIVATE qlxpack_core)
    target_compile_options(fuzz_untar PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_untar PRIVATE -fsanitize=fuzzer)
endif()

# The portable cores of the launcher's Windows readers: their host tests and
# their fuzz targets (each target lists the portable files it drives).
target_sources(qlxpack_tests PRIVATE
    tests/host/placeholder_expansion_test.cpp src/host/placeholder_expansion.cpp
    tests/host/registry_values_test.cpp src/natives/registry_values.cpp
    tests/host/java_version_test.cpp src/discovery/java_version.cpp)
if(QLX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(QLX_READER_FUZZ_placeholders src/host/placeholder_expansion.cpp)
    set(QLX_READER_FUZZ_vm_options src/launch/vm_options_reader.cpp)
    set(QLX_READER_FUZZ_version src/discovery/java_version.cpp)
    set(QLX_READER_FUZZ_location_file src/discovery/location_file.cpp)
    set(QLX_READER_FUZZ_deletion_list src/windel/deletion_list.cpp)
    set(QLX_READER_FUZZ_registry_value src/natives/registry_values.cpp)
    set(QLX_READER_FUZZ_pipe_frame src/natives/pipe_frame.cpp)
    foreach(target placeholders vm_options version location_file deletion_list registry_value pipe_frame)
        add_executable(fuzz_${target} fuzz/fuzz_${target}.cpp ${QLX_READER_FUZZ_${target}})
        target_include_directories(fuzz_${target} PRIVATE src)
        target_compile_options(fuzz_${target} PRIVATE -fsanitize=fuzzer -Wall -Wextra)
        target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
    endforeach()
endif()
