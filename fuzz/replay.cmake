# The fuzz targets built with the ordinary compiler, replaying their corpus as tests.
# The parsing tests' pages are seeds of the page target too.
set(LYROBIN_EXTRA_SEEDS_songpage ${CMAKE_SOURCE_DIR}/tests/parse/data)
set(LYROBIN_EXTRA_SEEDS_currentpage ${CMAKE_SOURCE_DIR}/tests/parse/data)
# The song fixtures are seeds of the song-front target.
set(LYROBIN_EXTRA_SEEDS_songfront ${CMAKE_SOURCE_DIR}/tests/download/data/audio)
# The song fixtures are seeds of the audio-span target too.
set(LYROBIN_EXTRA_SEEDS_audiospan ${CMAKE_SOURCE_DIR}/tests/download/data/audio)
# The saved answers of the site's API seed its target.
set(LYROBIN_EXTRA_SEEDS_siteapi ${CMAKE_SOURCE_DIR}/tests/download/data/api)
foreach(target splitpiece songpage currentpage resolver updatetitle safefilename progresstexts songfront siteapi lyrics sitelists record kept audiospan)
  add_executable(fuzz_replay_${target} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_${target}.cpp ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(fuzz_replay_${target} PRIVATE lyrobin_core)
  add_test(NAME fuzz_replay_${target}
           COMMAND fuzz_replay_${target} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${target} ${LYROBIN_EXTRA_SEEDS_${target}})
endforeach()
