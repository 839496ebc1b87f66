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
if(_sanitize_flags)
    target_compile_options(tunnelyard_options INTERFACE ${_sanitize_flags})
    target_link_options(tunnelyard_options INTERFACE ${_sanitize_flags})
endif()
