set(CMAKE_AUTOMOC ON)

# The module flows against simulated modules that take programs, on 127.0.13.x; the waits shortened
# twenty times (one test runs at the real timings).
function(slotload_flow_test name source)
  add_executable(${name} ${source} slotloadtest.h flowtest.h)
  target_link_libraries(${name} PRIVATE slotload_window slotload_simloader modalscript Qt6::Test)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;OVELTO_WAIT_SCALE=20" TIMEOUT 240)
endfunction()

slotload_flow_test(test_slotload_cpuload test_cpuload.cpp)
slotload_flow_test(test_slotload_fpgaload test_fpgaload.cpp)
slotload_flow_test(test_slotload_boot test_boot.cpp)
slotload_flow_test(test_slotload_start test_start.cpp)
