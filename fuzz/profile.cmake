# The profile-file parser and writer, and the code page cuts applied to values from files.
kestrel_add_fuzzer(fuzz_profile SOURCES ${CMAKE_SOURCE_DIR}/fuzz/profile.cpp LIBS kestrel_win)
add_dependencies(kestrel_fuzzers fuzz_profile)
