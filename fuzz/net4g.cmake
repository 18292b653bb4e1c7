# The cellular-status answer parser: the camera's XML text is outside input.
kestrel_add_fuzzer(fuzz_net4g SOURCES ${CMAKE_SOURCE_DIR}/fuzz/net4g.cpp LIBS kestrel_camera)
add_dependencies(kestrel_fuzzers fuzz_net4g)
