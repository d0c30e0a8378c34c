# tests of FMStart's start-up
