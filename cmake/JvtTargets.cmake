# jvt_subsystem(<name> [DEPS <subsystem>...] [FOLDERS <subfolder>...])
#   Every *.cpp of the calling folder and of the given subfolders (no others)
#   becomes part of the static library jvt_<name>; the objects also go into
#   the all-in-one libraries jvtlib (static) and jvtlib_shared.
function(jvt_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;FOLDERS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(folder IN LISTS ARG_FOLDERS)
    file(GLOB _folder_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND _srcs ${_folder_srcs})
  endforeach()
  if(NOT _srcs)
    set(_srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(jvt_${name}_obj OBJECT ${_srcs})
  target_include_directories(jvt_${name}_obj PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  # Under the fuzzer the sample kernels and the motion searches keep their
  # edge coverage but not the tracing of every comparison: their arithmetic
  # on samples and costs steers nothing that a fuzzer could learn from, and
  # the tracing made it most of the time of a decode and of an encode.
  if(JVT_FLAVOUR STREQUAL "fuzz" AND name MATCHES "^(transform|inter|loopfilter|motion)$")
    target_compile_options(jvt_${name}_obj PRIVATE -fno-sanitize-coverage=trace-cmp)
  endif()
  add_library(jvt_${name} STATIC $<TARGET_OBJECTS:jvt_${name}_obj>)
  target_include_directories(jvt_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(jvt_${name} PUBLIC jvt_${dep})
  endforeach()
  target_link_libraries(jvt_${name} PUBLIC Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY JVT_SUBSYSTEM_OBJECTS $<TARGET_OBJECTS:jvt_${name}_obj>)
endfunction()

# jvt_tests(<subsystem> [LIBS <target>...])
#   Every *_test.cpp of the calling folder becomes one GoogleTest executable
#   test_<subsystem>_<stem>, linked with jvt_<subsystem>, the test helpers and
#   the given targets; *.cpp files in the folder's support/ subfolder form a
#   helper library linked into each of them. Files ending in _mt_test.cpp are
#   labelled "threads" (the others carry the subsystem's name) and also run
#   under the thread sanitizer.
function(jvt_tests sub)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  set(_support_lib "")
  if(_support)
    add_library(jvt_test_${sub}_support STATIC ${_support})
    target_link_libraries(jvt_test_${sub}_support PUBLIC jvt_${sub} jvt_testcommon ${ARG_LIBS})
    set(_support_lib jvt_test_${sub}_support)
  endif()
  set(JVT_TEST_TMPDIR ${CMAKE_BINARY_DIR}/test-scratch/)
  file(MAKE_DIRECTORY ${JVT_TEST_TMPDIR})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS _tests)
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    set(tgt test_${sub}_${stem})
    add_executable(${tgt} ${src})
    target_link_libraries(${tgt} PRIVATE ${_support_lib} jvt_${sub} jvt_testcommon ${ARG_LIBS} GTest::gtest_main)
    # One label per test: a list does not survive the discovery script.
    set(_label ${sub})
    if(stem MATCHES "_mt$")
      set(_label threads)
    endif()
    # Scratch files go to the build tree's own folder, so that builds
    # testing side by side never write the same file.
    gtest_discover_tests(${tgt} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${_label}
                         ENVIRONMENT TEST_TMPDIR=${JVT_TEST_TMPDIR})
  endforeach()
endfunction()
