# The ONVIF client's readers of outside input: a device's SOAP answers and the ProbeMatches
# datagrams anyone on the network may send.
kestrel_add_fuzzer(fuzz_onvif_soap SOURCES ${CMAKE_SOURCE_DIR}/fuzz/onvif_soap.cpp LIBS kestrel_onvif)
add_dependencies(kestrel_fuzzers fuzz_onvif_soap)
kestrel_add_fuzzer(fuzz_onvif_probe SOURCES ${CMAKE_SOURCE_DIR}/fuzz/onvif_probe.cpp LIBS kestrel_onvif)
add_dependencies(kestrel_fuzzers fuzz_onvif_probe)
