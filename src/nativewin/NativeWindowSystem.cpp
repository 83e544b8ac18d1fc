#include "NativeWindowSystem.h"

#include "SimulatedDesktop.h"

namespace {
std::unique_ptr<NativeWindowSystem>& installed()
{
    static std::unique_ptr<NativeWindowSystem> system;
    return system;
}
} // namespace

NativeWindowSystem* NativeWindowSystem::instance()
{
    std::unique_ptr<NativeWindowSystem>& system = installed();
    if (!system) {
        // Default backend while this platform has no real one: an empty
        // desktop (one monitor, no browser windows). Plugin windows then find
        // no browser window ("createWnd" answers 5001) and "showWnd" shows
        // them as plain top-level windows at the page's rectangle.
        system = SimulatedDesktop::forThisMachine();
    }
    return system.get();
}

void NativeWindowSystem::install(std::unique_ptr<NativeWindowSystem> system)
{
    installed() = std::move(system);
}
