# What `cmake --install` lays out: the library, the stand-ins it loads at run time (beside it, as
# the library looks for them in its own directory), the headers in the include form the code uses
# (include/ywbase/YWOB.h, include/ywbase/core/CZeError.h), a CMake package and a pkg-config file.
# Subsystem folders and stand-ins are picked up as they exist; nothing here names one.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(YW_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/ywbase)
set(YW_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ywbase)

target_include_directories(ywbase INTERFACE $<INSTALL_INTERFACE:${YW_INSTALL_INCLUDEDIR}>)
install(TARGETS ywbase EXPORT ywbaseTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
install(EXPORT ywbaseTargets NAMESPACE ywbase:: DESTINATION ${YW_INSTALL_CMAKEDIR})

# The stand-ins: every shared library that a standins/<name> folder builds. They find
# libywbase.so.0 in their own directory.
foreach(dir IN LISTS yw_standins)
  if(NOT EXISTS ${dir}/CMakeLists.txt)
    continue()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
      install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    endif()
  endforeach()
endforeach()

# Headers: the C headers of include/ and every subsystem's class headers, which the exported
# classes include one another through.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${YW_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
foreach(sub IN LISTS YW_SUBSYSTEMS)
  if(TARGET yw_${sub})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/${sub} DESTINATION ${YW_INSTALL_INCLUDEDIR}
            FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
  endif()
endforeach()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ywbaseConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/ywbaseConfig.cmake INSTALL_DESTINATION ${YW_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ywbaseConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ywbaseConfig.cmake ${PROJECT_BINARY_DIR}/ywbaseConfigVersion.cmake
        DESTINATION ${YW_INSTALL_CMAKEDIR})

# pkg-config: paths relative to the .pc file's prefix, so a moved install tree still works.
file(RELATIVE_PATH YW_PC_PREFIX_FROM_LIBDIR /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" YW_PC_PREFIX_FROM_LIBDIR "${YW_PC_PREFIX_FROM_LIBDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/ywbase.pc.in ${PROJECT_BINARY_DIR}/ywbase.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ywbase.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
