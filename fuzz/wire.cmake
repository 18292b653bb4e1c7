# The SDK wire format: frames and payloads come from the network.
kestrel_add_fuzzer(fuzz_wire SOURCES ${CMAKE_SOURCE_DIR}/fuzz/wire.cpp LIBS kestrel_sdk_wire)
add_dependencies(kestrel_fuzzers fuzz_wire)
