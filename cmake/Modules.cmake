# Modules of ours that the program opens only when first used (the player, printing, the
# partner service's client), so that what they pull in (FFmpeg, Qt Multimedia, the print
# system, libcurl and its TLS) costs nothing at start-up.
#
# A module lives in <libdir>/kestrel/ and is looked for only relative to the running
# executable's folder: KESTREL_MODULES_FROM_BIN, the path from <bindir> to that folder, is the
# same for the build tree (build/bin -> build/<libdir>/kestrel; tests and benches run from
# build/tests and build/bench, one level down as well) and for an installed program.
include_guard(GLOBAL)
include(GNUInstallDirs)

# Global, as the file is read once and its users sit in several folders.
set(KESTREL_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kestrel CACHE INTERNAL "")
file(RELATIVE_PATH _modules_from_bin ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_PREFIX}/${KESTREL_MODULE_INSTALL_DIR})
set(KESTREL_MODULES_FROM_BIN ${_modules_from_bin} CACHE INTERNAL "")
get_filename_component(_module_output_dir ${CMAKE_BINARY_DIR}/bin/${KESTREL_MODULES_FROM_BIN} ABSOLUTE)
set(KESTREL_MODULE_OUTPUT_DIR ${_module_output_dir} CACHE INTERNAL "")

# kestrel_add_module(TARGET FILE file.so EXPORTS version-script SOURCES a.cpp LIBS lib1 [WHOLE lib])
# A shared module of ours named FILE in the module folder. The version script names the only
# symbols the module gives the program (its entry points); every other symbol stays inside,
# so the static libraries linked into it keep their own copies and never bind to the program's.
# WHOLE: a static library linked in whole (the module is that library behind its entry points).
function(kestrel_add_module target)
  cmake_parse_arguments(M "" "FILE;EXPORTS" "SOURCES;LIBS;WHOLE" ${ARGN})
  add_library(${target} MODULE ${M_SOURCES})
  foreach(lib IN LISTS M_WHOLE)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    set_property(TARGET ${lib} PROPERTY POSITION_INDEPENDENT_CODE ON)
  endforeach()
  target_link_libraries(${target} PRIVATE ${M_LIBS})
  target_link_options(${target} PRIVATE -Wl,--version-script=${M_EXPORTS})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${M_EXPORTS})
  get_filename_component(name ${M_FILE} NAME_WE)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name} SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${KESTREL_MODULE_OUTPUT_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON POSITION_INDEPENDENT_CODE ON)
  if(NOT KESTREL_FUZZ)
    install(TARGETS ${target} LIBRARY DESTINATION ${KESTREL_MODULE_INSTALL_DIR})
  endif()
endfunction()

# kestrel_module_paths(TARGET): TARGET opens modules (OwnModule.cpp is among its sources).
function(kestrel_module_paths target)
  target_compile_definitions(${target} PRIVATE KESTREL_MODULES_FROM_BIN="${KESTREL_MODULES_FROM_BIN}")
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()
