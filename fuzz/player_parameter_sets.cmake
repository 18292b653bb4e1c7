# The player's video decoder on crafted parameter sets: sequence and picture parameter
# sets and slices written field by field, as a hostile camera would send them.
kestrel_add_fuzzer(fuzz_player_parameter_sets SOURCES ${CMAKE_SOURCE_DIR}/fuzz/player_parameter_sets.cpp LIBS kestrel_player)
target_include_directories(fuzz_player_parameter_sets PRIVATE ${CMAKE_SOURCE_DIR}/tests/player)
add_dependencies(kestrel_fuzzers fuzz_player_parameter_sets)
