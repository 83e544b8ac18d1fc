#pragma once

// Round-trip times gathered over one or more timed runs against one server,
// and what they sum up to: percentiles of the times, and requests per second
// over the time the runs took together.

#include <QtGlobal>

#include <vector>

class RoundTripStats
{
public:
    // One timed run: its round trips and the wall time it took.
    void addRun(const std::vector<qint64>& roundTripsNs, qint64 elapsedNs);
    // One timed run of several clients (pages or HTTP clients): all their round trips.
    template <typename Client>
    void addRunOf(const std::vector<Client*>& clients, qint64 elapsedNs)
    {
        std::vector<qint64> all;
        for (const Client* client : clients)
            all.insert(all.end(), client->roundTripsNs().begin(), client->roundTripsNs().end());
        addRun(all, elapsedNs);
    }

    qint64 requests() const { return qint64(m_roundTripsNs.size()); }
    // Nearest rank: the smallest time that at least p of all times do not exceed.
    qint64 percentileNs(double p) const;
    double requestsPerSecond() const;

private:
    // Sorted on first use of a percentile, hence mutable.
    mutable std::vector<qint64> m_roundTripsNs;
    mutable bool m_sorted = true;
    qint64 m_elapsedNs = 0;
};
