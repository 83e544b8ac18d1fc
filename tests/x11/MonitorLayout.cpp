#include "MonitorLayout.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

const char* const kNamePrefix = "porthole-test-";
constexpr int kMaxMonitors = 8;

std::string nameOf(int index)
{
    return kNamePrefix + std::to_string(index);
}

// Xlib ends the process on an X error unless told otherwise; deleting a
// monitor that is not there is one. The handler is the process's, so it is
// only ours while we talk.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

class ErrorsIgnored
{
public:
    ErrorsIgnored()
        : m_previous(XSetErrorHandler(ignoreErrors))
    {
    }
    ~ErrorsIgnored() { XSetErrorHandler(m_previous); }

private:
    int (*m_previous)(Display*, XErrorEvent*);
};

} // namespace

bool MonitorLayout::apply(const std::string& display, const std::vector<Monitor>& monitors)
{
    reset(display);
    const ErrorsIgnored ignored;
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy)
        return false;
    const Window root = DefaultRootWindow(dpy);
    RROutput output = 0;
    if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, root)) {
        if (resources->noutput > 0)
            output = resources->outputs[0];
        XRRFreeScreenResources(resources);
    }
    for (size_t i = 0; i < monitors.size() && i < size_t(kMaxMonitors); ++i) {
        const Monitor& m = monitors[i];
        XRRMonitorInfo* info = XRRAllocateMonitor(dpy, i == 0 && output ? 1 : 0);
        info->name = XInternAtom(dpy, nameOf(int(i)).c_str(), False);
        info->primary = m.primary;
        info->automatic = False;
        info->x = m.x;
        info->y = m.y;
        info->width = m.width;
        info->height = m.height;
        info->mwidth = m.width / 4;
        info->mheight = m.height / 4;
        if (i == 0 && output)
            info->outputs[0] = output;
        XRRSetMonitor(dpy, root, info);
        XRRFreeMonitors(info);
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

void MonitorLayout::reset(const std::string& display)
{
    const ErrorsIgnored ignored;
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy)
        return;
    const Window root = DefaultRootWindow(dpy);
    for (int i = 0; i < kMaxMonitors; ++i) {
        const Atom name = XInternAtom(dpy, nameOf(i).c_str(), True);
        if (name != None)
            XRRDeleteMonitor(dpy, root, name);
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
}
