# The fuzz targets built with the ordinary compiler, replaying their corpus as tests.
foreach(target splitpiece songpage resolver updatetitle safefilename progresstexts)
  add_executable(fuzz_replay_${target} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_${target}.cpp ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(fuzz_replay_${target} PRIVATE lyrobin_core)
  add_test(NAME fuzz_replay_${target} COMMAND fuzz_replay_${target} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${target})
endforeach()
