# zel_fixture.zip: the archive of the unzip tests, next to the test exe.
find_program(ZEL_ZIP zip)
if(ZEL_ZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/bin/zel_fixture.zip
    COMMAND ${CMAKE_COMMAND} -DZIP=${ZEL_ZIP} -DOUT=${CMAKE_BINARY_DIR}/bin/zel_fixture.zip
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/zipwork
            -P ${CMAKE_CURRENT_LIST_DIR}/fixtures/MakeZipFixture.cmake
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fixtures/MakeZipFixture.cmake
    COMMENT "Making the ZIP fixture")
  add_custom_target(zel_zip_fixture ALL DEPENDS ${CMAKE_BINARY_DIR}/bin/zel_fixture.zip)
  # The test exe is defined after this file is read.
  cmake_language(DEFER CALL add_dependencies platform_tests zel_zip_fixture)
endif()
