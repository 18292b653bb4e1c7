kestrel_add_fuzzer(fuzz_partner_answer SOURCES ${CMAKE_SOURCE_DIR}/fuzz/partner_answer.cpp LIBS kestrel_cloud)
add_dependencies(kestrel_fuzzers fuzz_partner_answer)
