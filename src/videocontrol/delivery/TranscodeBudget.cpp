#include "TranscodeBudget.h"

#include <QtGlobal>

std::atomic<int> TranscodeBudget::s_nRunning{0};

namespace {
constexpr int kDefaultLimit = 4;
}

TranscodeBudget::Ticket& TranscodeBudget::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        release();
        m_bHeld = other.m_bHeld;
        other.m_bHeld = false;
    }
    return *this;
}

void TranscodeBudget::Ticket::release()
{
    if (m_bHeld)
        --s_nRunning;
    m_bHeld = false;
}

int TranscodeBudget::limit()
{
    static const int value = [] {
        bool bOk = false;
        const int n = qEnvironmentVariableIntValue("PORTHOLE_MAX_TRANSCODES", &bOk);
        return bOk && n >= 0 ? n : kDefaultLimit;
    }();
    return value;
}

TranscodeBudget::Ticket TranscodeBudget::take()
{
    int running = s_nRunning.load();
    do {
        if (running >= limit())
            return Ticket(false);
    } while (!s_nRunning.compare_exchange_weak(running, running + 1));
    return Ticket(true);
}
