# tests of FMStart's order dialog actions
