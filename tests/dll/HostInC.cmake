# A C host linked against the import library (see fixtures/HostInC.c). It lives in a folder of
# its own with a copy of the DLL: of the tests, the only binary that imports the library itself
# (the demo host under samples/ imports it too); the others load it with LoadLibraryW.
add_executable(ZelHostInC ${CMAKE_CURRENT_LIST_DIR}/fixtures/HostInC.c)
target_include_directories(ZelHostInC PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(ZelHostInC PRIVATE ZelSDKCore advapi32)
set_target_properties(ZelHostInC PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/host_in_c)
# Copied at every build, so the host never runs against an older library.
add_custom_target(ZelHostInCLibrary ALL
                  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:ZelSDKCore>
                          ${CMAKE_BINARY_DIR}/bin/host_in_c/ZelSDKCore.dll
                  DEPENDS ZelSDKCore ZelHostInC)
