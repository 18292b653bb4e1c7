# The layout file reader: declaration sniffing, code page decoding, XML parsing, numbers.
kestrel_add_fuzzer(fuzz_layout
  SOURCES ${CMAKE_SOURCE_DIR}/fuzz/layout.cpp ${CMAKE_SOURCE_DIR}/src/label/LabelConfig.cpp
  LIBS kestrel_win PkgConfig::tinyxml)
add_dependencies(kestrel_fuzzers fuzz_layout)
