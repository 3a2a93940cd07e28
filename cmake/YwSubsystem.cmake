# yw_subsystem(<name> [DEPS <lower subsystems>...] [LIBS <outside libraries>...])
# One OBJECT library per src/<name> folder, from every .cpp in it. DEPS names the
# subsystems below it, so the build graph shows the layering.
function(yw_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(yw_${name} OBJECT ${sources})
  target_include_directories(yw_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(yw_${name} PUBLIC Boost::headers Threads::Threads ${ARG_LIBS})
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(yw_${name} PUBLIC yw_${dep})
  endforeach()
endfunction()

# yw_test(<name> [LIBS ...]): one GoogleTest program per tests/<name> folder.
function(yw_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${sources})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include
                             ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ywbase GTest::gtest_main GTest::gmock ${ARG_LIBS})
  target_compile_definitions(test_${name} PRIVATE
    YW_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}" YW_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
