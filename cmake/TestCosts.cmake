# The order in which CTest starts the test entries on a fresh clone, which has no timings of its own
# yet: each entry's COST is about its time in seconds on 2 cores (scripts/test.sh held to two cores,
# two window lanes), so the long entries start first and the short ones fill the other core around
# them; entries not named here cost 0 and start last. The entries others depend on (sound, movie, the
# damaged-file shares) start before all of these whatever their cost. d3d9 ranks above the end-to-end
# entries, which took longer on 2 cores (530-570 s against 380): it is the one that runs beside the
# damaged-file shares at the start, where the sessions' timed waits would be squeezed. Once a build
# folder has run its tests, CTest orders by its own timings instead. Window entries are named like the
# others: a free lane takes the costliest window entry waiting.
set(UQ_TEST_COSTS
  d3d9=350 game_editors=300 game_sessions=225 game_end_to_end=220
  movie_mutation_0=185 movie_mutation_1=185 movie_mutation_2=185 movie_mutation_3=185
  d3d11=135 sample=105 sound=105 movie=100 model=80
  sound_mutation_0=70 sound_mutation_1=70 sound_mutation_2=70 sound_mutation_3=70
  effect=60 bench_native=60 effect_unit=50 core=40 core_unit=40 font=40 image=40 graphics=40
  movie_exit_after_answered_calls=35 sound_exit_after_answered_calls=35
  bench_playscene=30 bench_d3d9_lit3d=25 bench_d3d9_sprites=25 bench_lit3d=25 bench_sprites=25
  bench_d3d11=25 bench_models=25 bench_filter=25 bench_font=25
  gui=20 input=20 game=20 ai=20 tools=20 softrender=20 platform=15 content=15)

# Gives the entries of the calling directory their costs, at the directory's end (set_tests_properties
# reaches only the directory's own entries); every directory that adds entries calls this once or more.
function(uq_apply_test_costs_at_end)
  get_property(deferred DIRECTORY PROPERTY UQ_TEST_COSTS_DEFERRED)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY UQ_TEST_COSTS_DEFERRED ON)
    cmake_language(DEFER CALL uq_apply_test_costs)
  endif()
endfunction()
function(uq_apply_test_costs)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(pair IN LISTS UQ_TEST_COSTS)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 test)
    list(GET pair 1 cost)
    if(test IN_LIST tests)
      set_tests_properties(${test} PROPERTIES COST ${cost})
    endif()
  endforeach()
endfunction()
