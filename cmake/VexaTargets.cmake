# Defaults every target of ours shares: warnings as errors and, on request, the sanitizers.
set(VEXA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

# The fuzz build (clang): our code instrumented for libFuzzer and checked by AddressSanitizer and
# UndefinedBehaviorSanitizer; the fuzz targets link the fuzzer's own main (fuzz/CMakeLists.txt).
# clang 14 cannot emit UndefinedBehaviorSanitizer's function-type check for coroutines ("Cannot
# represent a difference across sections"), so that one check is left out everywhere; every other
# check stays on in every file.
set(VEXA_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

function(vexa_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
  if(VEXA_SANITIZE)
    target_compile_options(${target} PRIVATE ${VEXA_SANITIZER_FLAGS})
    target_link_options(${target} PRIVATE ${VEXA_SANITIZER_FLAGS})
  endif()
  if(VEXA_BUILD_FUZZ)
    target_compile_options(${target} PRIVATE ${VEXA_FUZZ_FLAGS})
  endif()
endfunction()

# vexa_library(NAME sources… ) — one static library per subsystem, headers beside the sources.
function(vexa_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  vexa_target_defaults(${name})
  if(VEXA_SANITIZE)
    # Everything that links a sanitized library needs the runtime too.
    target_link_options(${name} INTERFACE ${VEXA_SANITIZER_FLAGS})
  endif()
endfunction()

# vexa_test(NAME SOURCES … LIBS … [GUI] [LABELS …]) — one GoogleTest program, one ctest entry.
function(vexa_test name)
  cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  vexa_target_defaults(${name})
  if(T_GUI)
    target_link_libraries(${name} PRIVATE vexa_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE vexa_test_main_core)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
endfunction()
