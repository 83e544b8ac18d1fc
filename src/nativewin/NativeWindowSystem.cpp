#include "NativeWindowSystem.h"

#include <limits>

#include "SimulatedDesktop.h"

namespace {
std::unique_ptr<NativeWindowSystem>& installed()
{
    static std::unique_ptr<NativeWindowSystem> system;
    return system;
}

std::function<void()>& changeHandler()
{
    static std::function<void()> handler;
    return handler;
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

void NativeWindowSystem::setChangeHandler(std::function<void()> handler)
{
    changeHandler() = std::move(handler);
}

void NativeWindowSystem::reportChange()
{
    // A copy: the handler may replace itself.
    const std::function<void()> handler = changeHandler();
    if (handler)
        handler();
}

NativeWindowSystem::Monitor NativeWindowSystem::nearestMonitor(const QVector<Monitor>& monitors, const QRect* windowRect)
{
    if (!windowRect) {
        for (const Monitor& m : monitors)
            if (m.primary)
                return m;
        return monitors.value(0);
    }
    const Monitor* best = nullptr;
    qint64 bestArea = 0;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (const Monitor& m : monitors) {
        const QRect common = m.rect.intersected(*windowRect);
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        const QPoint d = m.rect.center() - windowRect->center();
        const qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
        if (area > bestArea || (bestArea == 0 && area == 0 && distance < bestDistance)) {
            best = &m;
            bestArea = area;
            bestDistance = distance;
        }
    }
    return best ? *best : Monitor();
}
