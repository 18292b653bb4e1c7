# The QR encoder: any bytes a label may carry, checked against the symbol's structure.
kestrel_add_fuzzer(fuzz_qr SOURCES ${CMAKE_SOURCE_DIR}/fuzz/qr.cpp LIBS kestrel_label_core)
add_dependencies(kestrel_fuzzers fuzz_qr)
