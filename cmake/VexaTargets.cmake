# Defaults every target of ours shares: warnings as errors and, on request, the sanitizers.
set(VEXA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang 14 cannot emit the function-type check's prologue data for the split parts of a coroutine
  # ("Cannot represent a difference across sections"); the check only concerns calls through
  # function pointers of the wrong type, which the other UndefinedBehaviorSanitizer checks do not need.
  list(APPEND VEXA_SANITIZER_FLAGS -fno-sanitize=function)
endif()

# The fuzz targets (clang): the code they reach instrumented for libFuzzer and checked by the same
# sanitizers; they link the fuzzer's own main (fuzz/CMakeLists.txt). The sanitizer build of the tests
# can carry them too: the instrumentation's hooks are no-ops in programs that do not link the fuzzer.
set(VEXA_FUZZ_FLAGS -fsanitize=fuzzer-no-link ${VEXA_SANITIZER_FLAGS})
set(VEXA_FUZZ_LINK_FLAGS -fsanitize=fuzzer,address,undefined)
# The coverage build of the targets counts which code their corpora reach; the sanitizers would only
# slow it down.
if(VEXA_FUZZ_COVERAGE)
  set(VEXA_FUZZ_FLAGS -fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping)
  set(VEXA_FUZZ_LINK_FLAGS -fsanitize=fuzzer -fprofile-instr-generate)
endif()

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
