# The player's decoders: video and sound frames come from the camera.
kestrel_add_fuzzer(fuzz_player_frames SOURCES ${CMAKE_SOURCE_DIR}/fuzz/player_frames.cpp LIBS kestrel_player)
add_dependencies(kestrel_fuzzers fuzz_player_frames)
