#pragma once

// How many deliveries may transcode at once, in the whole process, and how
// they are shared between pages. Pictures the page cannot take as the
// camera sent them are encoded again (x264 or VP8 on the CPU), and each
// encoder takes a good part of a core for a camera's full picture: beyond a
// few of them every stream of the machine falls behind. The limit is
// PORTHOLE_MAX_TRANSCODES (read once; default 4, 0 allows none).
//
// Fair to every page: a page may use every place while nobody else needs
// one, but when the limit is reached and another page asks, the page that
// holds the most places (more than one above the asker's) gives its newest
// one up: its revoke() runs (the owner ends that delivery with
// VcResult::TooManyTranscodes) and the asker gets the place. Otherwise the
// asker gets an empty ticket.
//
// A Ticket is one transcode's place, given back when the ticket goes.
// GUI thread.

#include <QString>

#include <functional>

class TranscodeBudget
{
public:
    class Ticket
    {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept : m_id(other.m_id) { other.m_id = 0; }
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() { release(); }

        bool held() const { return m_id != 0; }
        void release();

    private:
        friend class TranscodeBudget;
        explicit Ticket(quint64 id) : m_id(id) {}
        quint64 m_id = 0;
    };

    // A place for one more transcode of `page`; `revoke` is called (once)
    // should the place be given to another page. An empty ticket when none can be had.
    static Ticket take(const QString& page, std::function<void()> revoke);
    static int limit();
    static int running();
    static int heldBy(const QString& page);
};
