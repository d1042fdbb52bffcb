# Shared build settings: warnings, sanitizers and helpers for tests and fuzzers.
include(GoogleTest)

add_library(qx_warnings INTERFACE)
target_compile_options(qx_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers)

if(QX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QX_FUZZ needs clang (CXX=clang++)")
  endif()
  # Instrument every library so coverage guides the fuzzer through them.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# qx_add_module(NAME SOURCES... ) : a static library whose headers are included as "NAME/Header.h".
function(qx_add_module name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/Sources)
  target_link_libraries(${name} PRIVATE qx_warnings)
endfunction()

# qx_add_test(NAME SOURCES... LIBS ...) : a GoogleTest program registered with ctest.
function(qx_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(QX_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main qx_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/Tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()

# qx_add_fuzzer(NAME SOURCE LIBS... [SEEDS dir]) : a libFuzzer target, run briefly by ctest under the
# "fuzz" label. SEEDS is a folder of starting inputs; the fuzzer writes what it finds to a folder in
# the build tree, never into the sources.
function(qx_add_fuzzer name source)
  if(NOT QX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SEEDS" "" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${F_UNPARSED_ARGUMENTS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus)
  if(F_SEEDS)
    set(found ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    file(MAKE_DIRECTORY ${found})
    set(corpus ${found} ${F_SEEDS})
  endif()
  add_test(NAME ${name} COMMAND ${name} -max_total_time=${QX_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10 ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
set(QX_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzzer runs under ctest")
