# End-to-end tests: the demonstration host drives the stand-ins of the local
# agent and of the cloud, each a real process on the loopback address; and
# hosts that end their process with jobs in flight. Included by
# tests/CMakeLists.txt.
if(TARGET dorvan-nebi-host AND TARGET quarl-agent-sim AND TARGET nebi-cloud-sim)
    # The GUI host's runs in a row take minutes under the sanitizers.
    set(_dorvan_nebi_usual_timeout ${DORVAN_NEBI_TEST_TIMEOUT})
    set(DORVAN_NEBI_TEST_TIMEOUT 600)
    dorvan_nebi_add_test_suite(EndToEndTests
        endtoend/Processes.cpp
        endtoend/EndToEndTests.cpp
        endtoend/ProcessExitTests.cpp)
    set(DORVAN_NEBI_TEST_TIMEOUT ${_dorvan_nebi_usual_timeout})
    target_link_libraries(EndToEndTests PRIVATE DorvanNebiPki)
    # The programs are found beside the test program at run time
    # (TestSupport::HelperProgram).
    add_dependencies(EndToEndTests quarl-agent-sim nebi-cloud-sim dorvan-nebi-host exit_with_jobs)
    if(TARGET close_window_with_jobs)
        add_dependencies(EndToEndTests close_window_with_jobs)
    endif()
    # The sample GUI host, run under xvfb-run (Debian's xvfb). Not in the
    # sanitizer builds, which check the project's own code: the GUI libraries
    # beneath the sample (GTK, GLib, fontconfig) are not instrumented.
    if(TARGET gui-host AND NOT DORVAN_NEBI_SANITIZER)
        target_compile_definitions(EndToEndTests PRIVATE DORVAN_NEBI_TEST_GUI_HOST)
        add_dependencies(EndToEndTests gui-host)
    endif()
endif()
