# Build helpers shared by every folder.
#
# Each folder under src/ is one static library named tarvik_<folder> (slashes become
# underscores). Headers are included by their path below src/, e.g. "frame/support.h".

set(TARVIK_SRC_DIR ${CMAKE_SOURCE_DIR}/src)
set(TARVIK_GUEST_DIR ${CMAKE_BINARY_DIR}/guest)
set(TARVIK_GUEST_INCLUDE ${CMAKE_SOURCE_DIR}/tests/guest/include)
set_property(GLOBAL PROPERTY TARVIK_LIBRARIES "")

# tarvik_library(FOLDER [EXCLUDE file...] [LIBS dep...]): one static library from every .cpp
# in the folder (globbed with CONFIGURE_DEPENDS, so a new file joins at the next build). LIBS
# names exactly the libraries the folder's code includes; tests/structure/layering_test.py
# checks them against the includes and the layer order.
function(tarvik_library folder)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  string(REPLACE "/" "_" name "tarvik_${folder}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.asm)
  foreach(file ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${TARVIK_SRC_DIR})
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY TARVIK_LIBRARIES ${name})
endfunction()

# The cycles the layer order allows (tests/structure/layers.txt): CMake links the members of
# a cycle repeatedly, this many times, so that each member finds the others' symbols.
set(TARVIK_CYCLE_REPEATS 3)

# tarvik_link_all(TARGET): links every folder library; CMake orders them by their declared
# LIBS. Only the allowed cycles (the CPU with the platform; the BIOS memory drivers with the
# DOS kernel and its drives) are repeated.
function(tarvik_link_all target)
  get_property(libs GLOBAL PROPERTY TARVIK_LIBRARIES)
  target_link_libraries(${target} PRIVATE ${libs})
  foreach(lib tarvik_cpu tarvik_cpu_recompiler tarvik_platform tarvik_bios tarvik_dos tarvik_dos_drives tarvik_comms tarvik_shell)
    if(TARGET ${lib})
      set_property(TARGET ${lib} PROPERTY LINK_INTERFACE_MULTIPLICITY ${TARVIK_CYCLE_REPEATS})
    endif()
  endforeach()
endfunction()

# tarvik_test(NAME SOURCES src... LIBS lib...): a GoogleTest binary run by ctest. It links
# the libraries named (with what they declare) and the doubles given as sources, which the
# linker takes before any library member of the same name.
function(tarvik_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${TARVIK_SRC_DIR} ${CMAKE_SOURCE_DIR}/tests)
  if(ARG_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "TARVIK_TEST_SRC=${CMAKE_SOURCE_DIR};TARVIK_GUEST_DIR=${TARVIK_GUEST_DIR}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# tarvik_guest(NAME SOURCE [ORG address] [EXT ext] [INCLUDE dir...]): assembles a nasm guest
# program at build time into ${TARVIK_GUEST_DIR}/NAME.COM (or NAME.<ext> for flat binaries
# with an origin, which the CPU test bench loads); INCLUDE adds folders to the include path
# after the shared one. Warnings are errors; a failure fails the build. A change
# to an included file rebuilds the program (nasm writes the dependency file).
function(tarvik_guest name source)
  cmake_parse_arguments(ARG "" "ORG;EXT" "INCLUDE" ${ARGN})
  set(ext COM)
  set(defs "")
  foreach(dir ${ARG_INCLUDE})
    list(APPEND defs -I${dir}/)
  endforeach()
  if(ARG_EXT)
    set(ext ${ARG_EXT})
  endif()
  if(DEFINED ARG_ORG)
    set(defs -DORG=${ARG_ORG})
  endif()
  get_filename_component(src ${source} ABSOLUTE)
  set(out ${TARVIK_GUEST_DIR}/${name}.${ext})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TARVIK_GUEST_DIR}
    COMMAND ${NASM_EXECUTABLE} -f bin -I${TARVIK_GUEST_INCLUDE}/ ${defs}
            -M -MF ${out}.d -MT ${out} ${src}
    COMMAND ${NASM_EXECUTABLE} -f bin -w+all -w+error -I${TARVIK_GUEST_INCLUDE}/ ${defs}
            -o ${out} ${src}
    DEPENDS ${src}
    DEPFILE ${out}.d
    COMMENT "nasm ${name}.${ext}"
    VERBATIM)
  add_custom_target(guest_${name}_${ext} ALL DEPENDS ${out})
endfunction()

# tarvik_e2e_timeout(LIST TIMEOUT): appends the time-out (if given) and, in the sanitizer
# tree, its scaling to a runner command line.
function(tarvik_e2e_timeout list timeout)
  set(cmd ${${list}})
  if(timeout)
    list(APPEND cmd --timeout ${timeout})
  endif()
  if(TARVIK_SANITIZE)
    list(APPEND cmd --timeout-scale 4)
  endif()
  set(${list} ${cmd} PARENT_SCOPE)
endfunction()

# tarvik_e2e(NAME [PROGRAM file] [ARGS ...] [CONF line...] [FILES src...] [EXPECT result=expected...]
#            [CHECK command] [EXIT code] [TIMEOUT s] [AUDIO_FILE name]): one end-to-end run of
# the real binary under the runner in tests/e2e (labelled e2e). AUDIO_FILE records host audio
# into work/<name> (CHECK reads it as ../work/<name>).
function(tarvik_e2e name)
  cmake_parse_arguments(ARG "" "PROGRAM;EXIT;TIMEOUT;BINARY;CHECK;AUDIO_FILE" "ARGS;CONF;FILES;EXPECT" ${ARGN})
  set(cmd ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/runner.py)
  if(ARG_BINARY)
    list(APPEND cmd --binary ${ARG_BINARY})
  else()
    list(APPEND cmd --binary $<TARGET_FILE:tarvik>)
  endif()
  if(ARG_PROGRAM)
    list(APPEND cmd --program ${ARG_PROGRAM})
  endif()
  foreach(f ${ARG_FILES})
    list(APPEND cmd --file ${f})
  endforeach()
  foreach(c ${ARG_CONF})
    list(APPEND cmd --conf ${c})
  endforeach()
  foreach(e ${ARG_EXPECT})
    list(APPEND cmd --expect ${e})
  endforeach()
  if(ARG_CHECK)
    list(APPEND cmd --check ${ARG_CHECK})
  endif()
  if(ARG_AUDIO_FILE)
    list(APPEND cmd --audio-file ${ARG_AUDIO_FILE})
  endif()
  if(DEFINED ARG_EXIT)
    list(APPEND cmd --exit ${ARG_EXIT})
  endif()
  tarvik_e2e_timeout(cmd "${ARG_TIMEOUT}")
  if(ARG_ARGS)
    list(APPEND cmd -- ${ARG_ARGS})
  endif()
  add_test(NAME e2e_${name} COMMAND ${cmd})
  set_tests_properties(e2e_${name} PROPERTIES LABELS e2e)
endfunction()

# tarvik_e2e_pair(NAME [A_CONF line...] [A_FILES src...] [A_ARGS ...] [B_CONF ...] [B_FILES ...]
#                 [B_ARGS ...] [CHECK command] [TIMEOUT s]): two instances at once under
# tests/e2e/pair.py (A first, B once A listens on "@PORT@", one free TCP port for both; "@C@"
# is each one's C: directory); CHECK runs in the pair's directory, which holds a/ and b/.
function(tarvik_e2e_pair name)
  cmake_parse_arguments(ARG "" "CHECK;TIMEOUT" "A_CONF;A_FILES;A_ARGS;B_CONF;B_FILES;B_ARGS" ${ARGN})
  set(cmd ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/pair.py --binary $<TARGET_FILE:tarvik>)
  foreach(side A B)
    string(TOLOWER ${side} lower)
    foreach(c ${ARG_${side}_CONF})
      list(APPEND cmd --${lower}-conf ${c})
    endforeach()
    foreach(f ${ARG_${side}_FILES})
      list(APPEND cmd --${lower}-file ${f})
    endforeach()
    foreach(a ${ARG_${side}_ARGS})
      list(APPEND cmd --${lower}-arg=${a})
    endforeach()
  endforeach()
  if(ARG_CHECK)
    list(APPEND cmd --check ${ARG_CHECK})
  endif()
  tarvik_e2e_timeout(cmd "${ARG_TIMEOUT}")
  add_test(NAME e2e_${name} COMMAND ${cmd})
  set_tests_properties(e2e_${name} PROPERTIES LABELS e2e)
endfunction()

# tarvik_bench(NAME SOURCES src... LIBS lib...): a benchmark program that prints figures.
# Built with the "bench" target, never run by ctest.
if(NOT TARGET bench)
  add_custom_target(bench)
endif()
function(tarvik_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${TARVIK_SRC_DIR})
  if(ARG_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endif()
  add_dependencies(bench ${name})
endfunction()
