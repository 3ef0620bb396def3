# Build helpers shared by every folder.
#
# Each folder under src/ is one static library named tarvik_<folder> (slashes become
# underscores). Headers are included by their path below src/, e.g. "frame/support.h".

set(TARVIK_SRC_DIR ${CMAKE_SOURCE_DIR}/src)
set(TARVIK_GUEST_DIR ${CMAKE_BINARY_DIR}/guest)
set(TARVIK_GUEST_INCLUDE ${CMAKE_SOURCE_DIR}/tests/guest/include)
set_property(GLOBAL PROPERTY TARVIK_LIBRARIES "")

# tarvik_library(FOLDER [LIBS dep...]): one static library from every .cpp in the folder.
function(tarvik_library folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  string(REPLACE "/" "_" name "tarvik_${folder}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.asm)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${TARVIK_SRC_DIR})
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY TARVIK_LIBRARIES ${name})
endfunction()

# tarvik_link_all(TARGET): links every folder library, as one group since the folders
# call one another (the CPU reads memory, memory reports to the CPU, and so on).
function(tarvik_link_all target)
  get_property(libs GLOBAL PROPERTY TARVIK_LIBRARIES)
  string(REPLACE ";" "," group "${libs}")
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${group}>")
  foreach(lib ${libs})
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()

# tarvik_test(NAME SOURCES src... LIBS lib...): a GoogleTest binary run by ctest. It links
# only the libraries named (and the stub sources given), which keeps the layering visible.
function(tarvik_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${TARVIK_SRC_DIR} ${CMAKE_SOURCE_DIR}/tests)
  if(ARG_LIBS)
    string(REPLACE ";" "," group "${ARG_LIBS}")
    target_link_libraries(${name} PRIVATE "$<LINK_GROUP:RESCAN,${group}>")
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "TARVIK_TEST_SRC=${CMAKE_SOURCE_DIR};TARVIK_GUEST_DIR=${TARVIK_GUEST_DIR}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# tarvik_guest(NAME SOURCE [ORG address] [EXT ext]): assembles a nasm guest program at build
# time into ${TARVIK_GUEST_DIR}/NAME.COM (or NAME.<ext> for flat binaries with an origin,
# which the CPU test bench loads). Warnings are errors; a failure fails the build. A change
# to an included file rebuilds the program (nasm writes the dependency file).
function(tarvik_guest name source)
  cmake_parse_arguments(ARG "" "ORG;EXT" "" ${ARGN})
  set(ext COM)
  set(defs "")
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
  if(ARG_TIMEOUT)
    list(APPEND cmd --timeout ${ARG_TIMEOUT})
  endif()
  if(TARVIK_SANITIZE)
    list(APPEND cmd --timeout-scale 4)
  endif()
  if(ARG_ARGS)
    list(APPEND cmd -- ${ARG_ARGS})
  endif()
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
    string(REPLACE ";" "," group "${ARG_LIBS}")
    target_link_libraries(${name} PRIVATE "$<LINK_GROUP:RESCAN,${group}>")
  endif()
  add_dependencies(bench ${name})
endfunction()
