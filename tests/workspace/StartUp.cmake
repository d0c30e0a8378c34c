# tests of FMStart's start-up
korvel_add_test(TestStartUp SOURCES TestStartUp.cpp LIBS korvel_workspace korvel_login korvel_testserver NEEDS korvel-server TIMEOUT 240)
