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

# Modules over USB through the stand-in VISA library.
add_executable(test_slotload_usb test_usb.cpp slotloadtest.h flowtest.h)
target_include_directories(test_slotload_usb PRIVATE ${PROJECT_SOURCE_DIR}/tests/visa)
target_link_libraries(test_slotload_usb PRIVATE slotload_window slotload_simloader modalscript Qt6::Test)
add_dependencies(test_slotload_usb standin_visa32 standin_agvisa32)
add_test(NAME test_slotload_usb COMMAND test_slotload_usb)
set_tests_properties(test_slotload_usb PROPERTIES TIMEOUT 240 ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;OVELTO_WAIT_SCALE=20;OVELTO_VISA32_LIB=$<TARGET_FILE:standin_visa32>;OVELTO_AGVISA32_LIB=$<TARGET_FILE:standin_agvisa32>")

# scripts/run slotload --sim with START: scripts/with-sim starts slotload-sim and this program in a
# folder of its own.
add_executable(test_slotload_startsim test_startsim.cpp)
target_link_libraries(test_slotload_startsim PRIVATE slotload_window modalscript Qt6::Test)
add_test(NAME test_slotload_startsim
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-sim slotload $<TARGET_FILE:test_slotload_startsim>)
set_tests_properties(test_slotload_startsim PROPERTIES TIMEOUT 180 ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;OVELTO_WAIT_SCALE=5;OVELTO_SIM_DEMO=${CMAKE_CURRENT_BINARY_DIR}/startsim-demo;OVELTO_SIM_HOSTS=127.0.13.201 127.0.13.202 127.0.13.203;OVELTO_SLOTLOAD_SIM=$<TARGET_FILE:slotload-sim>")

# Not a test: a fast module's CPU programming through the window beside a bare client's same commands.
add_executable(bench_cpuload bench_cpuload.cpp slotloadtest.h flowtest.h)
target_link_libraries(bench_cpuload PRIVATE slotload_window slotload_simloader modalscript Qt6::Test)
