#pragma once

// How many deliveries may transcode at once, in the whole process. Pictures
// that are not H.264 are encoded again for the page (x264 on the CPU), and
// each such encoder takes about a core for a camera's full picture: beyond
// a few of them every stream of the machine falls behind. The limit is
// PORTHOLE_MAX_TRANSCODES (read once; default 4, 0 allows none); a delivery
// that would go beyond it fails with VcResult::TooManyTranscodes.
//
// A Ticket is one transcode's place, given back when the ticket goes.
// Thread-safe.

#include <atomic>

class TranscodeBudget
{
public:
    class Ticket
    {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept : m_bHeld(other.m_bHeld) { other.m_bHeld = false; }
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() { release(); }

        bool held() const { return m_bHeld; }
        void release();

    private:
        friend class TranscodeBudget;
        explicit Ticket(bool bHeld) : m_bHeld(bHeld) {}
        bool m_bHeld = false;
    };

    // A place for one more transcode; an empty ticket when the limit is reached.
    static Ticket take();
    static int limit();
    static int running() { return s_nRunning.load(); }

private:
    static std::atomic<int> s_nRunning;
};
