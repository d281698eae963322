# resurgo_add_test(NAME <name> SOURCES <files...> LIBS <targets...> LABELS <labels...>)
# Builds one GoogleTest binary into build/bin and registers each of its tests with ctest under the labels given
# (the folder name, plus integration or gui where it applies).
find_package(GTest REQUIRED)
include(GoogleTest)

function(resurgo_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    RESURGO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" RESURGO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # NO_PRETTY_VALUES: a case's name is the one its test gives it, without the bytes of its parameter.
  gtest_discover_tests(${T_NAME}
    NO_PRETTY_VALUES
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    PROPERTIES TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
  # Labels are set after discovery: a list value does not survive the discovery script's PROPERTIES, which would
  # keep only the first label.
  set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  file(WRITE ${labels_script}
    "foreach(test IN LISTS ${T_NAME}_TESTS)\n  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${T_LABELS}\")\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
endfunction()

# resurgo_add_fuzz_target(NAME <name> SOURCES <files...> LIBS <targets...> LABEL <folder> [SECONDS <n>])
# In the clang fuzzing build (RESURGO_FUZZ) builds the libFuzzer target fuzz_<name>. In the normal build it
# registers a short ctest run of it (labels fuzz and <folder>) through scripts/fuzz, which keeps its own build in
# build-fuzz/. The seed corpus is tests/fuzz/<name>/corpus.
function(resurgo_add_fuzz_target)
  cmake_parse_arguments(F "" "NAME;LABEL;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 30)
  endif()
  if(RESURGO_FUZZ)
    add_executable(fuzz_${F_NAME} ${F_SOURCES})
    target_link_libraries(fuzz_${F_NAME} PRIVATE ${F_LIBS})
    target_link_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    add_test(NAME fuzz_${F_NAME} COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz ${F_NAME} ${F_SECONDS})
    set_tests_properties(fuzz_${F_NAME} PROPERTIES LABELS "fuzz;${F_LABEL}" TIMEOUT 1200)
  endif()
endfunction()
