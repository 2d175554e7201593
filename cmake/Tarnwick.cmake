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

# tw_test(<name> LABEL unit|integration SOURCES ... DEPS ... [ENV k=v ...] [TIMEOUT s])
function(tw_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TW_WARNINGS})
  target_compile_definitions(${name} PRIVATE TW_MODULE="tests"
    TW_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    TW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TW_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tw_testing GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENV}")
endfunction()
