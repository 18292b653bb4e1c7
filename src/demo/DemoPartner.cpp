// Placeholder until the demo's partner service lands.
#include "demo/DemoWorld.h"

bool StartDemoPartner(DemoWorld& world, std::string& error)
{
    return true;
}
