# Signed copies of the UI stand-in for the sibling-loader tests: the accepted signer's, another
# company's and an unsigned one, of the newer (7.1) and the older (7.0) build, each set in a
# folder of its own under the bin folder (the files keep the signing script's names).
find_program(ZEL_OPENSSL openssl)
find_program(ZEL_OSSLSIGNCODE osslsigncode)
if(ZEL_OPENSSL AND ZEL_OSSLSIGNCODE)
  set(zel_signed_siblings)
  foreach(variant ZelSDKUI ZelSDKUI_Older)
    set(out ${CMAKE_BINARY_DIR}/bin/signed_${variant})
    add_custom_command(OUTPUT ${out}/zel_sig_maker.exe
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
      COMMAND ${CMAKE_COMMAND} -DOPENSSL=${ZEL_OPENSSL} -DOSSLSIGNCODE=${ZEL_OSSLSIGNCODE}
              -DINPUT=$<TARGET_FILE:StandIn_${variant}> -DOUT_DIR=${out}
              -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/sigwork_${variant}
              -P ${CMAKE_SOURCE_DIR}/tests/platform/fixtures/MakeSignedFixtures.cmake
      DEPENDS StandIn_${variant} ${CMAKE_SOURCE_DIR}/tests/platform/fixtures/MakeSignedFixtures.cmake
      COMMENT "Signing the ${variant} stand-in")
    list(APPEND zel_signed_siblings ${out}/zel_sig_maker.exe)
  endforeach()
  add_custom_target(zel_signed_sibling_fixtures ALL DEPENDS ${zel_signed_siblings})
  # The test exe is defined after this file is read.
  cmake_language(DEFER CALL add_dependencies core_tests zel_signed_sibling_fixtures)
endif()
