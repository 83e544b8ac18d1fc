/*
 * Holds the process's transcode places in one list, oldest first; each entry has an id, the page
 * that took it and its revoke callback. take() appends an entry and returns a Ticket carrying its
 * id; when the list is full, it may first move a place away from the page holding the most. A
 * Ticket's release() removes the entry with its id, and the destructor and move-assignment both
 * call it.
 */
#include "TranscodeBudget.h"

#include <QtGlobal>

#include <algorithm>
#include <map>
#include <vector>

namespace {

constexpr int kDefaultLimit = 4;

struct Holder {
    quint64 id = 0;
    QString page;
    std::function<void()> revoke;
};

// In the order they were taken.
std::vector<Holder>& holders()
{
    static std::vector<Holder> list;
    return list;
}

// Ids start at 1, because 0 marks an empty ticket.
quint64 s_nextId = 1;

} // namespace

TranscodeBudget::Ticket& TranscodeBudget::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        release();
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

void TranscodeBudget::Ticket::release()
{
    if (!m_id)
        return;
    auto& list = holders();
    list.erase(std::remove_if(list.begin(), list.end(), [this](const Holder& h) { return h.id == m_id; }), list.end());
    m_id = 0;
}

int TranscodeBudget::limit()
{
    static const int value = [] {
        bool bOk = false;
        const int n = qEnvironmentVariableIntValue("PORTHOLE_MAX_TRANSCODES", &bOk);
        // Read once; an unset, unparsable or negative value gives 4.
        return bOk && n >= 0 ? n : kDefaultLimit;
    }();
    return value;
}

int TranscodeBudget::running()
{
    return int(holders().size());
}

int TranscodeBudget::heldBy(const QString& page)
{
    const auto& list = holders();
    return int(std::count_if(list.begin(), list.end(), [&page](const Holder& h) { return h.page == page; }));
}

TranscodeBudget::Ticket TranscodeBudget::take(const QString& page, std::function<void()> revoke)
{
    auto& list = holders();
    if (limit() <= 0)
        return Ticket();
    if (int(list.size()) >= limit()) {
        std::map<QString, int> counts;
        for (const Holder& h : list)
            ++counts[h.page];
        const auto richest = std::max_element(counts.begin(), counts.end(),
                                              [](const auto& a, const auto& b) { return a.second < b.second; });
        // Example with a limit of 4: page A holds 4 places and B asks. A is the richest, and 4 > 0
        // + 1, so A gives up its newest place. If A held 2 and B held 1, B would get an empty
        // ticket.
        if (richest->first == page || richest->second <= heldBy(page) + 1)
            return Ticket();
        // Its newest place: the stream it was taken for started last.
        const auto newest = std::find_if(list.rbegin(), list.rend(),
                                         [&richest](const Holder& h) { return h.page == richest->first; });
        // Copied before the erase destroys it, and run afterwards, so the place is already free
        // when the revoke runs.
        const std::function<void()> take = newest->revoke;
        list.erase(std::next(newest).base());
        if (take)
            take();
    }
    const quint64 id = s_nextId++;
    list.push_back({id, page, std::move(revoke)});
    return Ticket(id);
}
