# The layer check: no source of a layer includes a header of a layer above it. The second test
# shows the check refusing such an include (a foundation header that includes a platform one).
add_test(NAME Layers.NoIncludeRunsUpALayer
         COMMAND bash ${CMAKE_SOURCE_DIR}/tools/check-layers.sh ${CMAKE_SOURCE_DIR})
add_test(NAME Layers.CheckRefusesAFoundationHeaderIncludingPlatform
         COMMAND bash -c "out=$(bash \"$0\" \"$1\"); rc=$?; echo \"$out\"; [ $rc -ne 0 ] && [ $(echo \"$out\" | grep -c 'must not include') -eq 1 ] && echo \"$out\" | grep -q 'foundation/UsesPlatform.h:5: foundation must not include platform'"
                 ${CMAKE_SOURCE_DIR}/tools/check-layers.sh
                 ${CMAKE_CURRENT_LIST_DIR}/fixtures/upward_include)
