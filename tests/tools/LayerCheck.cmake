# The layer check: no source of a layer includes a header of a layer above it, no file of a core
# room one of a room above it, and no modules include each other in a circle. The other tests
# show the check refusing each: a foundation header that includes a platform one, a sessions
# file that includes a header of the tasks room, and two foundation modules in a circle that no
# single file closes (Alpha's Windows source includes Beta, Beta's header Alpha's).
add_test(NAME Layers.NoIncludeRunsUpALayer
         COMMAND bash ${CMAKE_SOURCE_DIR}/tools/check-layers.sh ${CMAKE_SOURCE_DIR})
add_test(NAME Layers.CheckRefusesAFoundationHeaderIncludingPlatform
         COMMAND bash -c "out=$(bash \"$0\" \"$1\"); rc=$?; echo \"$out\"; [ $rc -ne 0 ] && [ $(echo \"$out\" | grep -c 'must not include') -eq 1 ] && echo \"$out\" | grep -q 'foundation/UsesPlatform.h:5: foundation must not include platform'"
                 ${CMAKE_SOURCE_DIR}/tools/check-layers.sh
                 ${CMAKE_CURRENT_LIST_DIR}/fixtures/upward_include)
add_test(NAME Layers.CheckRefusesARoomIncludingARoomAbove
         COMMAND bash -c "out=$(bash \"$0\" \"$1\"); rc=$?; echo \"$out\"; [ $rc -ne 0 ] && [ $(echo \"$out\" | grep -c 'must not include') -eq 1 ] && ! echo \"$out\" | grep -q 'include cycle among' && echo \"$out\" | grep -q 'core/sessions/QueuesTasks.cpp:4: core/sessions must not include core/tasks'"
                 ${CMAKE_SOURCE_DIR}/tools/check-layers.sh
                 ${CMAKE_CURRENT_LIST_DIR}/fixtures/upward_room)
add_test(NAME Layers.CheckRefusesAModuleIncludeCycle
         COMMAND bash -c "out=$(bash \"$0\" \"$1\"); rc=$?; echo \"$out\"; [ $rc -ne 0 ] && ! echo \"$out\" | grep -q 'must not include' && [ $(echo \"$out\" | grep -c '^include cycle among') -eq 1 ] && echo \"$out\" | grep -q 'foundation/Alpha -> foundation/Beta (foundation/Alpha_win.cpp:4)' && echo \"$out\" | grep -q 'foundation/Beta -> foundation/Alpha (foundation/Beta.h:3)'"
                 ${CMAKE_SOURCE_DIR}/tools/check-layers.sh
                 ${CMAKE_CURRENT_LIST_DIR}/fixtures/module_cycle)
