# tests of FMStart's order dialog actions, against a real korvel-server
korvel_add_test(TestStartOrders SOURCES TestStartOrders.cpp
  LIBS korvel_workspace korvel_testserver NEEDS korvel-server TIMEOUT 180)
