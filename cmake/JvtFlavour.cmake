# Compiler flags shared by every flavour. No fast-math, no contraction, so that
# floating-point results agree between compilers.
add_compile_options(-Wall -Wextra -Wno-unused-parameter -ffp-contract=off -msse2)
if(JVT_WERROR)
  # The link too: the optimiser's warnings of a link-time optimised program
  # come at its link.
  add_compile_options(-Werror)
  add_link_options(-Werror)
endif()

if(JVT_FLAVOUR STREQUAL "default")
  # -O3 with link-time optimisation. The objects are fat: they hold machine
  # code beside the optimiser's intermediate form, so the programs and the
  # shared library (jvt_link_optimised) are optimised across files at their
  # link, while the tests and the benchmarks (jvt_test_code_optimisation)
  # link the machine code as it is, which keeps their many links short.
  set(JVT_LTO_COMPILE_OPTIONS -O3 -flto=auto -ffat-lto-objects)
  add_compile_options(${JVT_LTO_COMPILE_OPTIONS} -g)
  # The archiver wrappers of the compiler in use, which index the objects'
  # intermediate form as well.
  set(CMAKE_AR ${CMAKE_CXX_COMPILER_AR})
  set(CMAKE_RANLIB ${CMAKE_CXX_COMPILER_RANLIB})
  set(JVT_LTO_LINK_OPTIONS -flto=auto)
elseif(JVT_FLAVOUR STREQUAL "asan")
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(-O1 -g ${_san})
  add_link_options(${_san})
elseif(JVT_FLAVOUR STREQUAL "tsan")
  add_compile_options(-O1 -g -fsanitize=thread)
  add_link_options(-fsanitize=thread)
elseif(JVT_FLAVOUR STREQUAL "fuzz")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the fuzz flavour needs clang (CXX=clang++)")
  endif()
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(-O1 -g ${_san} -fsanitize=fuzzer-no-link)
  add_link_options(${_san})
else()
  message(FATAL_ERROR "unknown JVT_FLAVOUR '${JVT_FLAVOUR}'")
endif()

# jvt_link_optimised(<target>...): links each target with link-time
# optimisation where the flavour has it (the default one).
function(jvt_link_optimised)
  if(JVT_LTO_LINK_OPTIONS)
    foreach(t IN LISTS ARGN)
      target_link_options(${t} PRIVATE ${JVT_LTO_LINK_OPTIONS})
    endforeach()
  endif()
endfunction()

# jvt_test_code_optimisation(): the calling folder's own sources (tests,
# benchmarks) build at -O2 without the intermediate form and link without
# link-time optimisation (g++ would otherwise run it for any link of objects
# that carry the intermediate form); what they test and time is the
# library's code, which keeps its flags.
function(jvt_test_code_optimisation)
  if(JVT_LTO_LINK_OPTIONS)
    get_directory_property(_opts COMPILE_OPTIONS)
    list(REMOVE_ITEM _opts ${JVT_LTO_COMPILE_OPTIONS})
    list(APPEND _opts -O2)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_opts}" LINK_OPTIONS -fno-lto)
  endif()
endfunction()
