#include "server/ClassRegistry.h"

// One line per server class or routine; each lives in its own file in this folder.
void registerKvWindows(ClassRegistry &registry);
void registerRoutineXtt(ClassRegistry &registry);
void registerTestNotiz(ClassRegistry &registry);

void registerServerClasses(ClassRegistry &registry)
{
    registerKvWindows(registry);
    registerRoutineXtt(registry);
}

void registerTestClasses(ClassRegistry &registry)
{
    registerTestNotiz(registry);
}
