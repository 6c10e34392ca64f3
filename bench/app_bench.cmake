# The application core's benchmarks: key release to MAIN, idle CPU and memory.
foreach(b keys idle)
  add_executable(bench_app_${b} app_${b}_bench.cpp)
  target_link_libraries(bench_app_${b} PRIVATE aom_firmware)
endforeach()
