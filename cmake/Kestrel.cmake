# Project-wide compile settings and the helpers every folder uses.

# Warnings and sanitizers are usage requirements of kestrel_options, which every target of
# ours links (kestrel_link_options, called once at the end of the top CMakeLists.txt); no
# compile flag is set for a whole directory, so imported packages keep their own.
add_library(kestrel_options INTERFACE)
target_compile_options(kestrel_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(KESTREL_SANITIZE)
  string(REPLACE ";" "," _kestrel_san "${KESTREL_SANITIZE}")
  target_compile_options(kestrel_options INTERFACE
    -fsanitize=${_kestrel_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(kestrel_options INTERFACE -fsanitize=${_kestrel_san})
endif()
if(KESTREL_FUZZ)
  # Every library a fuzzer links is instrumented for coverage; kestrel_add_fuzzer adds the driver.
  target_compile_options(kestrel_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(kestrel_options INTERFACE -fsanitize=address,undefined)
endif()

# kestrel_finish_targets(DIR): every library and program defined in DIR and below links
# kestrel_options; those that link Qt Widgets themselves (the windows, dialogs and the player)
# and have no precompiled header of their own compile with kestrel_widgets_pch's. Called once,
# at the end of the top CMakeLists.txt, so that no folder needs to ask.
function(kestrel_finish_targets dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    target_link_libraries(${t} PRIVATE kestrel_options)
    get_target_property(libs ${t} LINK_LIBRARIES)
    get_target_property(pch ${t} PRECOMPILE_HEADERS)
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(TARGET kestrel_widgets_pch AND NOT t STREQUAL "kestrel_widgets_pch" AND NOT pch AND NOT reuse
       AND "Qt6::Widgets" IN_LIST libs)
      target_precompile_headers(${t} REUSE_FROM kestrel_widgets_pch)
      target_compile_options(${t} PRIVATE -Winvalid-pch)
      _kestrel_pch_launcher(${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kestrel_finish_targets(${sub})
  endforeach()
endfunction()

# kestrel_export_headers(TARGET PREFIX DIR [HEADERS a.h b.h])
# Gives TARGET and everything linking it the headers of DIR as "PREFIX/Header.h", and nothing
# else: the include root is a folder of the build tree holding only a link PREFIX -> DIR (or,
# with HEADERS, a folder PREFIX linking just those files, for two targets sharing one folder).
# A target therefore sees the headers of what it links, directly or through PUBLIC links.
function(kestrel_export_headers target prefix dir)
  cmake_parse_arguments(H "" "" "HEADERS" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${prefix} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(H_HEADERS)
    file(MAKE_DIRECTORY ${root}/${prefix})
    foreach(h IN LISTS H_HEADERS)
      file(CREATE_LINK ${dir}/${h} ${root}/${prefix}/${h} SYMBOLIC)
    endforeach()
  else()
    file(CREATE_LINK ${dir} ${root}/${prefix} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# Test code is compiled for debugging when KESTREL_TESTS_UNOPTIMIZED is on (the development
# preset): the tests, their helpers and their precompiled headers, never the libraries and
# programs they test, which build as the build type says (the shipped programs are optimised).
option(KESTREL_TESTS_UNOPTIMIZED "Build tests and their helpers at -O0 -g" OFF)

# kestrel_test_code(TARGET): the compile settings every piece of test code shares. Equal
# settings let the test targets reuse one precompiled header.
function(kestrel_test_code target)
  # -fPIC as Qt asks of its users, on all test code alike.
  target_compile_options(${target} PRIVATE -fPIC)
  if(KESTREL_TESTS_UNOPTIMIZED)
    target_compile_options(${target} PRIVATE -O0 -g)
  endif()
endfunction()

# ccache compiles a file that uses a precompiled header only when told to trust it; the
# precompiled header is rebuilt whenever its inputs change, so that is safe here.
function(_kestrel_pch_launcher target)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

# Two precompiled headers for the tests: GoogleTest alone, and GoogleTest with Qt Widgets for
# the tests that make windows (not Qt Test: its headers read macros that differ per target).
# Each is built once, by a small library whose only source includes nothing else, and reused
# by every test (REUSE_FROM). GCC uses a precompiled header only when the compile options
# match (-Winvalid-pch says when they do not); kestrel_test_code keeps them equal.
set(_kestrel_pch_gtest <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <map> <memory> <functional>
  <filesystem> <thread> <chrono> <atomic> <mutex> <algorithm>)
set(_kestrel_pch_dir ${CMAKE_BINARY_DIR}/pch)
file(MAKE_DIRECTORY ${_kestrel_pch_dir})
file(WRITE ${_kestrel_pch_dir}/pch.cpp.in "// Only the precompiled header is made from this file.\n")
configure_file(${_kestrel_pch_dir}/pch.cpp.in ${_kestrel_pch_dir}/pch.cpp COPYONLY)

function(_kestrel_add_test_pch target)
  add_library(${target} STATIC ${_kestrel_pch_dir}/pch.cpp)
  kestrel_test_code(${target})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock ${ARGN})
  target_compile_options(${target} PRIVATE -Winvalid-pch)
  _kestrel_pch_launcher(${target})
endfunction()

# Qt Widgets for the libraries and programs (built as the build type says), see
# kestrel_finish_targets. Not in the fuzz configuration, which has no windows.
function(kestrel_add_widgets_pch)
  add_library(kestrel_widgets_pch STATIC ${_kestrel_pch_dir}/pch.cpp)
  target_link_libraries(kestrel_widgets_pch PRIVATE Qt6::Widgets)
  target_precompile_headers(kestrel_widgets_pch PRIVATE <string> <vector> <map> <memory> <functional>
    <QtCore> <QtGui> <QtWidgets>)
  target_compile_options(kestrel_widgets_pch PRIVATE -Winvalid-pch)
  _kestrel_pch_launcher(kestrel_widgets_pch)
endfunction()

function(kestrel_add_test_pchs)
  _kestrel_add_test_pch(kestrel_test_pch)
  target_precompile_headers(kestrel_test_pch PRIVATE ${_kestrel_pch_gtest})
  _kestrel_add_test_pch(kestrel_test_pch_qt Qt6::Widgets)
  target_precompile_headers(kestrel_test_pch_qt PRIVATE ${_kestrel_pch_gtest} <QtCore> <QtGui> <QtWidgets>)
endfunction()

# kestrel_use_test_pch(TARGET [QT]): TARGET compiles with the tests' precompiled header.
function(kestrel_use_test_pch target)
  cmake_parse_arguments(P "QT" "" "" ${ARGN})
  kestrel_test_code(${target})
  if(P_QT)
    target_precompile_headers(${target} REUSE_FROM kestrel_test_pch_qt)
  else()
    target_precompile_headers(${target} REUSE_FROM kestrel_test_pch)
  endif()
  target_compile_options(${target} PRIVATE -Winvalid-pch)
  _kestrel_pch_launcher(${target})
endfunction()

# kestrel_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [QT] [LABELS l1 l2] [TIMEOUT s])
# Builds one GoogleTest executable; each of its test cases is its own CTest test, named
# NAME.Suite.Case, found when ctest runs (so a hung case times out alone and is named). QT
# gives the test a QApplication (offscreen) before the tests run; every test runs offscreen
# anyway. TIMEOUT (default 300 s) is each case's. The cases of one executable run one after
# another, as they did in one process; different executables run side by side. For each
# label L, the target kestrel_tests_L builds every test labelled L (.ci/tsan uses it).
function(kestrel_add_test name)
  cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE kestrel_test_qt_main)
  else()
    target_link_libraries(${name} PRIVATE kestrel_test_main)
  endif()
  target_link_libraries(${name} PRIVATE kestrel_test_support GTest::gtest GTest::gmock ${T_LIBS})
  if(T_QT)
    kestrel_use_test_pch(${name} QT)
  else()
    kestrel_use_test_pch(${name})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  foreach(label IN LISTS T_LABELS)
    if(NOT TARGET kestrel_tests_${label})
      add_custom_target(kestrel_tests_${label})
    endif()
    add_dependencies(kestrel_tests_${label} ${name})
  endforeach()

  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    TEST_LIST ${name}_TESTS
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    # Parameterised cases are named by their index or their name generator's name, never by
    # the printed value (which may hold spaces and any text).
    NO_PRETTY_VALUES)
  # The properties of every case, set once the cases are known. (Passing them through
  # gtest_discover_tests would split the environment list at its semicolons.)
  set(env QT_QPA_PLATFORM=offscreen KESTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    KESTREL_BINARY_DIR=${CMAKE_BINARY_DIR} KESTREL_USER_KEY_DIR=${CMAKE_BINARY_DIR}/test-userkey)
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${props}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    ENVIRONMENT [==[${env}]==]\n"
    "    TIMEOUT ${T_TIMEOUT}\n"
    "    LABELS [==[${T_LABELS}]==]\n"
    "    RESOURCE_LOCK ${name})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()

# kestrel_add_test_library(NAME SOURCES a.cpp LIBS lib1 [QT]): helpers shared by several
# tests (or benchmarks), compiled as test code.
function(kestrel_add_test_library name)
  cmake_parse_arguments(L "QT" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_link_libraries(${name} PUBLIC ${L_LIBS})
  if(L_QT)
    kestrel_use_test_pch(${name} QT)
  else()
    kestrel_use_test_pch(${name})
  endif()
endfunction()

# kestrel_add_fuzzer(NAME SOURCES a.cpp LIBS lib1)
# A libFuzzer target; built only in the clang fuzz configuration (KESTREL_FUZZ).
function(kestrel_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# kestrel_add_bench(NAME SOURCES a.cpp LIBS lib1)
# Benchmarks build as the build type says (optimised), with the tests' helpers at hand.
function(kestrel_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark kestrel_test_support ${B_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# Adds each listed subfolder; a folder without a CMakeLists.txt stops the configure (a
# renamed or removed folder must not silently drop its targets and tests).
function(kestrel_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${dir} has no CMakeLists.txt")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()

# Adds every subfolder of the current folder but those named after EXCEPT; each must have a
# CMakeLists.txt (tests/ and bench/: a new folder of tests is found without being listed).
function(kestrel_add_all_subdirectories)
  cmake_parse_arguments(A "" "" "EXCEPT" ${ARGN})
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  set(dirs "")
  foreach(e IN LISTS entries)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${e} AND NOT e IN_LIST A_EXCEPT)
      list(APPEND dirs ${e})
    endif()
  endforeach()
  kestrel_add_subdirectories(${dirs})
endfunction()
