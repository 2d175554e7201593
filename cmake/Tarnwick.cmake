# Helpers shared by every folder's CMakeLists.

set(TW_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# tw_library(<name> MODULE <logModule> SOURCES ... DEPS ...)
# A static library tw_<name>; MODULE is the name the logger prints in square brackets.
function(tw_library name)
  cmake_parse_arguments(ARG "" "MODULE" "SOURCES;DEPS" ${ARGN})
  add_library(tw_${name} STATIC ${ARG_SOURCES})
  target_include_directories(tw_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(tw_${name} PRIVATE ${TW_WARNINGS})
  if(ARG_MODULE)
    target_compile_definitions(tw_${name} PRIVATE TW_MODULE="${ARG_MODULE}")
  endif()
  target_link_libraries(tw_${name} PUBLIC ${ARG_DEPS})
endfunction()

# Tests keep their logs and settings inside the build tree, never in the user's folders. A test program
# run by hand, outside ctest, sets the same folders itself (tests/testing/environment).
set(TW_TEST_XDG "XDG_CACHE_HOME=${PROJECT_BINARY_DIR}/test-xdg/cache;XDG_CONFIG_HOME=${PROJECT_BINARY_DIR}/test-xdg/config;XDG_DATA_HOME=${PROJECT_BINARY_DIR}/test-xdg/data;TW_TEST_XDG_SET=1")

# A test program's time limit in seconds; sanitized programs run several times slower, so every limit
# (tw_test's and those of the tests added with add_test) is scaled by TW_TEST_TIMEOUT_FACTOR.
set(TW_TEST_TIMEOUT_FACTOR 1)
if(TW_SANITIZE)
  set(TW_TEST_TIMEOUT_FACTOR 4)
endif()
math(EXPR TW_TEST_TIMEOUT "300 * ${TW_TEST_TIMEOUT_FACTOR}")

# tw_test(<name> LABEL unit|integration SOURCES ... DEPS ... [ENV k=v ...] [TIMEOUT s])
function(tw_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TW_WARNINGS})
  target_compile_definitions(${name} PRIVATE TW_MODULE="tests"
    TW_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    TW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TW_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tw_testing tw_test_environment GTest::gtest GTest::gmock
    GTest::gtest_main)
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${TW_TEST_TIMEOUT_FACTOR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${TW_TEST_XDG};${ARG_ENV}")
endfunction()

# tw_bundle_files(<target> <file>...)
# Copies each file (for example Info.json, Localizable.json) beside the target's executable, where
# the program reads its bundle facts, and keeps the copies up to date.
function(tw_bundle_files target)
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    set(dir ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(outputs)
  foreach(file IN LISTS ARGN)
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${dir}/${name}
      COMMAND ${CMAKE_COMMAND} -E copy ${file} ${dir}/${name}
      DEPENDS ${file} VERBATIM)
    list(APPEND outputs ${dir}/${name})
  endforeach()
  add_custom_target(${target}_bundle_files DEPENDS ${outputs})
  add_dependencies(${target} ${target}_bundle_files)
endfunction()

# tw_qt_precompiled_headers(<target> <header>...)
# Precompiles the Qt headers most of a Qt layer's files include, when TW_QT_PCH is on. It is off by
# default: it saves about a third of the views' compile time, but the precompiled header GCC writes
# differs from one build to the next, so ccache (which needs -fpch-preprocess and
# sloppiness=pch_defines,time_macros for it) then finds nothing of another build folder's.
option(TW_QT_PCH "Precompile the Qt headers of the Qt layers (see tw_qt_precompiled_headers)" OFF)
function(tw_qt_precompiled_headers target)
  if(NOT TW_QT_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${ARGN})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()
