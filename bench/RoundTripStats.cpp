#include "RoundTripStats.h"

#include <algorithm>
#include <cmath>

void RoundTripStats::addRun(const std::vector<qint64>& roundTripsNs, qint64 elapsedNs)
{
    m_roundTripsNs.insert(m_roundTripsNs.end(), roundTripsNs.begin(), roundTripsNs.end());
    m_sorted = false;
    m_elapsedNs += elapsedNs;
}

qint64 RoundTripStats::percentileNs(double p) const
{
    if (m_roundTripsNs.empty())
        return 0;
    if (!m_sorted) {
        std::sort(m_roundTripsNs.begin(), m_roundTripsNs.end());
        m_sorted = true;
    }
    const size_t rank = size_t(std::ceil(p * double(m_roundTripsNs.size())));
    return m_roundTripsNs[std::clamp<size_t>(rank, 1, m_roundTripsNs.size()) - 1];
}

double RoundTripStats::requestsPerSecond() const
{
    return m_elapsedNs > 0 ? double(m_roundTripsNs.size()) * 1e9 / double(m_elapsedNs) : 0;
}
