# One interface target that carries the language level, warnings, Qt defines and
# the sanitizer flags to every target of the project.
add_library(tunnelyard_options INTERFACE)
target_compile_features(tunnelyard_options INTERFACE cxx_std_20)
target_compile_options(tunnelyard_options INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor>
    $<$<CXX_COMPILER_ID:MSVC>:/W4 /utf-8 /permissive->)
target_compile_definitions(tunnelyard_options INTERFACE
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_FOREACH
    QT_NO_KEYWORDS
    QT_USE_QSTRINGBUILDER)

if(TUNNELYARD_SANITIZE STREQUAL "address")
    set(_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(TUNNELYARD_SANITIZE STREQUAL "thread")
    set(_sanitize_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT TUNNELYARD_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TUNNELYARD_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Fuzzing build: everything is instrumented for libFuzzer's coverage feedback and runs under
# ASan+UBSan; the fuzz targets in bench/fuzz add the fuzzer's own main.
option(TUNNELYARD_FUZZ "Build the libFuzzer targets in bench/fuzz (clang only)" OFF)
if(TUNNELYARD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TUNNELYARD_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
    endif()
    if(_sanitize_flags)
        message(FATAL_ERROR "TUNNELYARD_FUZZ brings its own sanitizers: leave TUNNELYARD_SANITIZE empty")
    endif()
    set(_sanitize_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
endif()
if(_sanitize_flags)
    target_compile_options(tunnelyard_options INTERFACE ${_sanitize_flags})
    target_link_options(tunnelyard_options INTERFACE ${_sanitize_flags})
endif()
