# Test-only program that fails on purpose, for the crash-report tests. Never
# part of the till.
if(QPOS_TEST_BUILD)
  add_executable(crash-trigger ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  target_link_libraries(crash-trigger PRIVATE qpos_core)
  set_target_properties(crash-trigger PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  if(TARGET qpos-tests)
    add_dependencies(qpos-tests crash-trigger)
    target_compile_definitions(qpos-tests PRIVATE QPOS_CRASH_TRIGGER_PATH="$<TARGET_FILE:crash-trigger>")
  endif()
endif()
