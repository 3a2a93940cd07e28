# yw_subsystem(<name> [PART_OF <owner>] [DEPS <lower subsystems>...] [UPWARD <headers>...]
#              [LIBS <outside libraries>...])
# One OBJECT library per src/<name> folder, from every .cpp in it. DEPS names the subsystems
# below it, so the build graph shows the layering. UPWARD lists single headers of subsystems
# above it that the layering allows (the older layer's logging and events, hooks): declared
# for scripts/check-layering, not linked. A folder PART_OF an earlier one adds its sources to
# the owner's target: the two are one subsystem.
function(yw_subsystem name)
  cmake_parse_arguments(ARG "" "PART_OF" "DEPS;LIBS;UPWARD" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(ARG_PART_OF)
    set(target yw_${ARG_PART_OF})
    if(NOT TARGET ${target})
      message(FATAL_ERROR "yw_subsystem(${name}): ${target} must be defined before its parts")
    endif()
    target_sources(${target} PRIVATE ${sources})
  else()
    set(target yw_${name})
    add_library(${target} OBJECT ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC Boost::headers Threads::Threads)
  endif()
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(${target} PUBLIC yw_${dep})
  endforeach()
endfunction()

# yw_test(<name> [LIBS ...] [LOCK <resource> <gtest filter>]): one GoogleTest program per
# tests/<name> folder; the tests the filter matches hold the CTest resource lock.
function(yw_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;LOCK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${sources})
  # Most of a test file's compile time is GoogleTest's own code, compiled again in every file:
  # a unity build compiles it once per batch of files. A file whose file-local names clash with
  # another's is marked SKIP_UNITY_BUILD_INCLUSION in its folder's CMakeLists.txt.
  set_target_properties(test_${name} PROPERTIES UNITY_BUILD ${YW_UNITY_TESTS}
                        UNITY_BUILD_BATCH_SIZE ${YW_UNITY_TEST_BATCH})
  # GCC takes each test file of a batch for an included header, and warns of the test classes
  # that derive from a fixture in the file's unnamed namespace; each file is a main file in effect.
  if(YW_UNITY_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(test_${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include
                             ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ywbase GTest::gtest_main GTest::gmock ${ARG_LIBS})
  target_compile_options(test_${name} PRIVATE ${YW_TEST_COMPILE_OPTIONS})
  target_compile_definitions(test_${name} PRIVATE
    YW_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}" YW_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # ThreadSanitizer runs a test several times slower.
  if(YW_TSAN)
    set(timeout 900)
  else()
    set(timeout 300)
  endif()
  if(ARG_LOCK)
    list(GET ARG_LOCK 0 lock)
    list(GET ARG_LOCK 1 filter)
    gtest_discover_tests(test_${name} TEST_FILTER "-${filter}" DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
    gtest_discover_tests(test_${name} TEST_FILTER "${filter}" DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${timeout} RESOURCE_LOCK ${lock})
  else()
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
  endif()
endfunction()
