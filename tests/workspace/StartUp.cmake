# tests of FMStart's start-up
korvel_add_test(TestStartUp SOURCES TestStartUp.cpp LIBS korvel_workspace korvel_login korvel_testserver NEEDS korvel-server TIMEOUT 240)
# the first-paint hook of the start-up benchmarks, on the real program
korvel_add_test(TestPaintProbe SOURCES TestPaintProbe.cpp LIBS korvel_platform_ui korvel_testserver
                NEEDS korvel-mde korvel-server TIMEOUT 240)
target_compile_definitions(TestPaintProbe PRIVATE KORVEL_CLIENT_PROGRAM="$<TARGET_FILE:korvel-mde>")
