# The layout file reader: declaration sniffing, code page decoding, XML parsing, numbers.
kestrel_add_fuzzer(fuzz_layout
  SOURCES ${CMAKE_SOURCE_DIR}/fuzz/layout.cpp LIBS kestrel_label_core)
add_dependencies(kestrel_fuzzers fuzz_layout)
