# Helpers that every module's CMakeLists.txt uses, so that warnings, sanitizers and test
# registration are the same everywhere.

set(AVELIN_WARNINGS -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 reports values inside std::expected and std::optional as maybe uninitialized
  # after inlining, where they are not; the warning has no other finds worth its noise.
  list(APPEND AVELIN_WARNINGS -Wno-maybe-uninitialized)
  # No warning is ever left standing in the g++ build.
  list(APPEND AVELIN_WARNINGS -Werror)
  # g++ 12 inlines Asio's coroutine-frame recycling allocator into coroutines and then pairs
  # its aligned_alloc with the frame's operator delete, which are in fact matched. Any
  # coroutine may show it, so the rule holds for the whole build, not file by file.
  list(APPEND AVELIN_CXX_WARNINGS -Wno-mismatched-new-delete)
endif()

# Unity builds: each target's sources are compiled a batch at a time, so that the heavy
# headers (Asio, Beast, JSON, GTK) are read and their templates compiled once a batch rather
# than once a file; on two cores that halves the build, and a batch of sixteen takes a
# fifth less than two of eight. File-scope names of one target must
# then differ: helpers in anonymous namespaces are named after their file where they would
# clash. Off for a developer who wants the shortest rebuild of one file; a folder whose
# files share such names sets AVELIN_UNITY_BUILD_HERE to OFF.
option(AVELIN_UNITY_BUILD "Compile the sources of each target in batches" ON)
set(AVELIN_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per batch of a unity build")

function(avelin_apply_flags target)
  set(unity ${AVELIN_UNITY_BUILD})
  if(DEFINED AVELIN_UNITY_BUILD_HERE AND NOT AVELIN_UNITY_BUILD_HERE)
    set(unity OFF)
  endif()
  if(unity)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${AVELIN_UNITY_BATCH_SIZE})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # g++ warns when a type with linkage holds one of an anonymous namespace in a file it
      # takes for a header; in a batch every source is such a file.
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
  endif()
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${AVELIN_WARNINGS}>
    $<$<COMPILE_LANGUAGE:CXX>:${AVELIN_CXX_WARNINGS}>
    $<$<COMPILE_LANGUAGE:C>:${AVELIN_WARNINGS}>
    # Source locations in log texts are relative to the tree ("src/sql/sql.cpp").
    -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
  if(AVELIN_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${AVELIN_SANITIZE} -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=${AVELIN_SANITIZE})
    # The web views' script engine releases its own shared pointers through the standard
    # library's inline code, which our instrumented copy serves; the engine's types are not
    # visible to it, so the dynamic-type check reads every such release as an invalid vptr.
    if(AVELIN_SANITIZE MATCHES "undefined")
      target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
    endif()
  endif()
endfunction()

# Test code is built for debugging and a short build (-Og: about a third less compile time
# than -O2); the code under test keeps its library's optimisation. In the default build it
# carries no debug information (a sixth less compile time again, and smaller links): a
# failing check names its file and line by itself, and RelWithFullDebInfo, the sanitizer
# and the fuzz builds keep full information for a debugger.
function(avelin_test_code target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Og>)
  endif()
  if(NOT AVELIN_SANITIZE AND NOT AVELIN_FUZZ)
    target_compile_options(${target} PRIVATE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:RelWithDebInfo>>:-g0>)
  endif()
endfunction()

# Instrumented code runs several times slower (an encrypted backup's round trip fifty times
# on a loaded machine): the sanitizer builds give each test entry four times its time.
if(AVELIN_SANITIZE)
  set(AVELIN_TEST_TIME_SCALE 4)
else()
  set(AVELIN_TEST_TIME_SCALE 1)
endif()

# Under the sanitizers every test program would carry its own instrumented copy of the core,
# over a gigabyte each, and a tree of them no longer fits on a disk: there the libraries are
# shared, so the core is on disk once.
if(AVELIN_SANITIZE)
  set(AVELIN_LIBRARY_TYPE SHARED)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
else()
  set(AVELIN_LIBRARY_TYPE STATIC)
endif()

# avelin_library(NAME SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [INCLUDE_ROOT dir])
# The include root (default: the folder above the module) is public, so that headers are
# included as "module/header.hpp".
function(avelin_library name)
  cmake_parse_arguments(A "" "INCLUDE_ROOT" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT A_INCLUDE_ROOT)
    get_filename_component(A_INCLUDE_ROOT "${CMAKE_CURRENT_SOURCE_DIR}" DIRECTORY)
  endif()
  # A library over a static one stays static (test helpers over GoogleTest or the core's test
  # support): shared, it would carry a copy of the static one's globals beside the program's
  # copy. GoogleTest's two copies would both free the one interposed flag string at exit (a
  # double free under the sanitizers), and two copies of any global break the one-definition
  # rule, which the address sanitizer reports at start.
  set(type ${AVELIN_LIBRARY_TYPE})
  foreach(dep IN LISTS A_PUBLIC_DEPS A_PRIVATE_DEPS)
    if(dep MATCHES "^GTest::")
      set(type STATIC)
    elseif(TARGET ${dep})
      get_target_property(dep_type ${dep} TYPE)
      if(dep_type STREQUAL "STATIC_LIBRARY")
        set(type STATIC)
      endif()
    endif()
  endforeach()
  add_library(${name} ${type} ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${A_INCLUDE_ROOT}")
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  avelin_apply_flags(${name})
endfunction()

# avelin_test(NAME SOURCES ... DEPS ... [LABELS unit] [TIMEOUT s] [RUN_SERIAL])
# One GoogleTest executable, registered with CTest as a single test so that the summary
# stays readable; the label picks the suite (unit, integration, interop, ui, gui). The
# shared entry (tests/test_main.cpp) exits with 77 when tests skipped and none failed, so
# CTest shows the binary as skipped rather than passed; a failure still shows as failed.
function(avelin_test name)
  cmake_parse_arguments(A "RUN_SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  math(EXPR _timeout "${A_TIMEOUT} * ${AVELIN_TEST_TIME_SCALE}")
  avelin_test_program(${name} SOURCES ${A_SOURCES} DEPS ${A_DEPS})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${_timeout} SKIP_RETURN_CODE 77
    ENVIRONMENT "AVELIN_SOURCE_DIR=${CMAKE_SOURCE_DIR};AVELIN_BINARY_DIR=${CMAKE_BINARY_DIR};${A_ENV}")
  if(A_RUN_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# avelin_test_program(NAME SOURCES ... DEPS ...): the GoogleTest executable alone, for
# avelin_test and for a program that holds the tests of several entries (avelin_test_entry).
function(avelin_test_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET avelin_test_main)
    add_library(avelin_test_main STATIC "${CMAKE_SOURCE_DIR}/tests/test_main.cpp")
    target_link_libraries(avelin_test_main PUBLIC GTest::gtest GTest::gmock)
    # CTest hands the folders over in the environment; a test binary started by hand gets
    # the same ones from here.
    target_compile_definitions(avelin_test_main PRIVATE
      AVELIN_BUILT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" AVELIN_BUILT_BINARY_DIR="${CMAKE_BINARY_DIR}")
    avelin_apply_flags(avelin_test_main)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} avelin_test_main)
  avelin_apply_flags(${name})
  avelin_test_code(${name})
endfunction()

# avelin_test_entry(NAME PROGRAM program FILES ... [LABELS unit] [TIMEOUT s] [ENV ...]): a CTest entry
# that runs the tests of FILES (sources of PROGRAM) only. Test programs that each link the
# whole core for a handful of files cost a small machine a link and a parse of the heavy
# headers apiece; one program for many folders costs that once, and each folder keeps its
# entry.
function(avelin_test_entry name)
  cmake_parse_arguments(A "" "PROGRAM;TIMEOUT" "FILES;LABELS;ENV" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  math(EXPR _timeout "${A_TIMEOUT} * ${AVELIN_TEST_TIME_SCALE}")
  set(files "")
  foreach(f IN LISTS A_FILES)
    get_filename_component(f "${f}" ABSOLUTE)
    file(RELATIVE_PATH f "${CMAKE_SOURCE_DIR}" "${f}")
    list(APPEND files "${f}")
  endforeach()
  list(JOIN files "," files)
  add_test(NAME ${name} COMMAND ${A_PROGRAM} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${_timeout} SKIP_RETURN_CODE 77
    ENVIRONMENT "AVELIN_SOURCE_DIR=${CMAKE_SOURCE_DIR};AVELIN_BINARY_DIR=${CMAKE_BINARY_DIR};AVELIN_TEST_FILES=${files};${A_ENV}")
endfunction()

# avelin_absolute_paths(OUT paths...): the paths made absolute against the current source
# folder, for targets defined elsewhere from sources named here.
function(avelin_absolute_paths out)
  set(result "")
  foreach(f IN LISTS ARGN)
    get_filename_component(f "${f}" ABSOLUTE)
    list(APPEND result "${f}")
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# avelin_benchmark(NAME SOURCES ... DEPS ...): a Google Benchmark executable, built by
# `make bench`. The ordinary build compiles its sources for errors only, with the other
# benchmarks' (bench/CMakeLists.txt).
function(avelin_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  avelin_apply_flags(${name})
  if(NOT AVELIN_FUZZ)
    # Checked with the others in avelin_benchmark_checks() (bench/CMakeLists.txt).
    avelin_absolute_paths(sources ${A_SOURCES})
    set_property(GLOBAL PROPERTY AVELIN_BENCH_SOURCES_${name} ${sources})
    set_property(GLOBAL PROPERTY AVELIN_BENCH_DEPS_${name} ${A_DEPS})
  endif()
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${name})
  set_property(GLOBAL APPEND PROPERTY AVELIN_BENCHMARKS ${name})
endfunction()

# avelin_fuzzer(NAME SOURCES ... DEPS ... [CORPUS dir]): a libFuzzer target in the fuzz
# build (clang, AVELIN_FUZZ=ON). In the ordinary build the same sources become a plain
# program that replays the seed folder once, registered as a test (label fuzz), so that
# `make test` needs no second compiler run over the tree. CORPUS is relative to the source.
function(avelin_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(A_CORPUS)
    set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS}")
  else()
    set(corpus "")
  endif()
  if(NOT AVELIN_FUZZ)
    # The replays of all targets are one program (avelin_fuzz_replay, made in fuzz/): most
    # targets link the whole core, and forty links of it cost a small machine more than the
    # replays themselves. Each target's entry point gets a name of its own for that. A target
    # that compiles sources of a library itself (outside its folder) would define them twice
    # there: it stays a program of its own.
    set(own ON)
    foreach(f IN LISTS A_SOURCES)
      get_filename_component(f "${f}" ABSOLUTE)
      file(RELATIVE_PATH rel "${CMAKE_CURRENT_SOURCE_DIR}" "${f}")
      if(rel MATCHES "^\\.\\./")
        set(own OFF)
      endif()
    endforeach()
    if(NOT own)
      add_executable(${name} ${A_SOURCES} "${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp")
      target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/fuzz")
      target_compile_definitions(${name} PRIVATE AVELIN_REPLAY_ONE="${name}")
      target_link_libraries(${name} PRIVATE ${A_DEPS})
      avelin_apply_flags(${name})
      avelin_test_code(${name})
      add_test(NAME ${name} COMMAND ${name} ${name} ${corpus})
      set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
      return()
    endif()
    # The program compiles the sources itself, sixteen to a batch (fuzz/CMakeLists.txt), so
    # file-scope names of all such targets must differ.
    avelin_absolute_paths(sources ${A_SOURCES})
    set_property(GLOBAL PROPERTY AVELIN_REPLAY_SOURCES_${name} ${sources})
    set_property(GLOBAL PROPERTY AVELIN_REPLAY_DEPS_${name} ${A_DEPS})
    set_property(GLOBAL APPEND PROPERTY AVELIN_REPLAY_TARGETS ${name})
    add_test(NAME ${name} COMMAND avelin_fuzz_replay ${name} ${corpus})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_property(GLOBAL APPEND PROPERTY AVELIN_FUZZERS "${name}|${corpus}")
endfunction()
