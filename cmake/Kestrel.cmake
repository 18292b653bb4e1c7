# Project-wide compile settings and the helpers every folder uses.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(KESTREL_SANITIZE)
  string(REPLACE ";" "," _kestrel_san "${KESTREL_SANITIZE}")
  add_compile_options(-fsanitize=${_kestrel_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_kestrel_san})
endif()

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

# kestrel_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [QT] [LABELS l1 l2])
# Builds one GoogleTest executable and registers it with CTest. QT gives the test a
# QApplication (offscreen) before the tests run; every test runs offscreen anyway.
function(kestrel_add_test name)
  cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE kestrel_test_qt_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KESTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR};KESTREL_BINARY_DIR=${CMAKE_BINARY_DIR};KESTREL_USER_KEY_DIR=${CMAKE_BINARY_DIR}/test-userkey"
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}")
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
function(kestrel_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

if(KESTREL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds each listed subfolder that holds a CMakeLists.txt.
function(kestrel_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
