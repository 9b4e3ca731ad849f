# cmake --install: the static and shared library, the public headers, the
# tools, a pkg-config file and a CMake package. The pkg-config file finds its
# prefix from its own place, so the tree can be installed anywhere.
include(CMakePackageConfigHelpers)

install(TARGETS jvtlib jvtlib_shared EXPORT jvtlibTargets
        ARCHIVE DESTINATION lib LIBRARY DESTINATION lib)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/jvtlib DESTINATION include FILES_MATCHING PATTERN "*.h")
foreach(tool h264dec tarvix)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION bin)
  endif()
endforeach()

install(EXPORT jvtlibTargets NAMESPACE jvtlib:: DESTINATION lib/cmake/jvtlib)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/install/jvtlibConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/jvtlibConfig.cmake INSTALL_DESTINATION lib/cmake/jvtlib)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/jvtlibConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/jvtlibConfig.cmake ${CMAKE_BINARY_DIR}/jvtlibConfigVersion.cmake
        DESTINATION lib/cmake/jvtlib)

set(JVT_PC_DL "")
if(CMAKE_DL_LIBS)
  set(JVT_PC_DL "-l${CMAKE_DL_LIBS}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/install/jvtlib.pc.in ${CMAKE_BINARY_DIR}/jvtlib.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/jvtlib.pc DESTINATION lib/pkgconfig)
