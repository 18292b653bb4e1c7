// Placeholder until the demo's camera fleet lands.
#include "demo/DemoWorld.h"

bool StartDemoCameras(DemoWorld& world, std::string& error)
{
    return true;
}
