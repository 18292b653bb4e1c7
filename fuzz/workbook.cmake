# The workbook reader: zip package, relationships, workbook, worksheet and styles parts, and
# the splicing of new rows and a text format into them; libzip lists the entries independently.
kestrel_add_fuzzer(fuzz_workbook SOURCES ${CMAKE_SOURCE_DIR}/fuzz/workbook.cpp LIBS kestrel_excel PkgConfig::libzip)
add_dependencies(kestrel_fuzzers fuzz_workbook)
