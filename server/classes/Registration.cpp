/*
 * Collects the registration of the server's classes and routines into two entry points:
 * registerServerClasses calls every registration except the test one, and registerTestClasses
 * calls only registerTestNotiz, so the test class is added only where that second function is
 * called.
 */
#include "server/ClassRegistry.h"

// One line per server class or routine; each lives in its own file in this folder.
void registerGuiKorvelMenue(ClassRegistry &registry);
void registerKvKassaSW(ClassRegistry &registry);
void registerKvParAcod(ClassRegistry &registry);
void registerKvPartner(ClassRegistry &registry);
void registerKvPersonal(ClassRegistry &registry);
void registerKvWindows(ClassRegistry &registry);
void registerRoutineXtt(ClassRegistry &registry);
void registerTarvokMain(ClassRegistry &registry);
void registerTestNotiz(ClassRegistry &registry);

void registerServerClasses(ClassRegistry &registry)
{
    registerGuiKorvelMenue(registry);
    registerKvKassaSW(registry);
    registerKvParAcod(registry);
    registerKvPartner(registry);
    registerKvPersonal(registry);
    registerKvWindows(registry);
    // Registers a routine (^%XTT) rather than a class, through the same registry.
    registerRoutineXtt(registry);
    registerTarvokMain(registry);
}

void registerTestClasses(ClassRegistry &registry)
{
    registerTestNotiz(registry);
}
