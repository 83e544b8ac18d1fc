#pragma once

// A client's series of round trips, one request in flight at a time (the
// WebSocket pages' BenchPage and the HTTP transports' HttpClient): how many
// are left, and the times of those it records.

#include <QtGlobal>

#include <vector>

class RoundTripSeries
{
public:
    // A new series of `count` requests, recorded or not (a warm-up is not);
    // whether there is a request to send.
    bool start(int count, bool record)
    {
        m_left = count;
        m_record = record;
        m_roundTripsNs.clear();
        if (record && count > 0)
            m_roundTripsNs.reserve(size_t(count));
        return count > 0;
    }

    // The request in flight got its verified reply after `ns`; whether
    // another request follows.
    bool replied(qint64 ns)
    {
        if (m_record)
            m_roundTripsNs.push_back(ns);
        return --m_left > 0;
    }

    const std::vector<qint64>& roundTripsNs() const { return m_roundTripsNs; }

private:
    int m_left = 0;
    bool m_record = false;
    std::vector<qint64> m_roundTripsNs;
};
