# tests of FMParam, frmFrage and the log window
korvel_add_test(TestDialogsProgramLog SOURCES TestDialogsProgramLog.cpp LIBS korvel_workspace TIMEOUT 60)
korvel_add_test(TestDialogsFrage SOURCES TestDialogsFrage.cpp LIBS korvel_workspace TIMEOUT 60)
korvel_add_test(TestDialogsParam SOURCES TestDialogsParam.cpp LIBS korvel_workspace TIMEOUT 60)
