# tests of FMParam, frmFrage and the log window
