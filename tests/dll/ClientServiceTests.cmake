# Tests through the loaded library that talk to the stand-in client service on the library's
# own channel name "zel_sdk_ipc_channel": an exe of their own, whose tests run one at a time
# (RESOURCE_LOCK) while everything else runs beside them.
file(GLOB client_service_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/client_service/*_test.cpp)
add_executable(dll_client_service_tests ${client_service_tests})
target_link_libraries(dll_client_service_tests PRIVATE zel_test_support zel_libs)
target_include_directories(dll_client_service_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_dependencies(dll_client_service_tests ZelSDKCore ZELClientService)
gtest_discover_tests(dll_client_service_tests
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 120
  NO_PRETTY_VALUES
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  PROPERTIES TIMEOUT 180 RESOURCE_LOCK zel_sdk_ipc_channel)
