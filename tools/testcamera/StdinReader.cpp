/*
 * A detached thread reads standard input line by line and queues each line under a mutex. Each
 * queued line, and the final end mark, schedules one idle callback on the default main context.
 * That callback pops the oldest line and runs the matching handler there.
 */
#include "StdinReader.h"

#include <iostream>
#include <thread>

StdinReader* StdinReader::s_reader = nullptr;

StdinReader::StdinReader(LineHandler onLine, EndHandler onEnd)
    : m_onLine(std::move(onLine))
    , m_onEnd(std::move(onEnd))
{
}

void StdinReader::create(LineHandler onLine, EndHandler onEnd)
{
    s_reader = new StdinReader(std::move(onLine), std::move(onEnd));
    // The detached thread keeps the raw pointer. The reader is never deleted, so the pointer stays
    // valid while the thread is blocked reading.
    std::thread([reader = s_reader] { reader->run(); }).detach();
}

void StdinReader::run()
{
    for (std::string line; std::getline(std::cin, line);)
        post(&line);
    // The end is posted after the last line. deliver prefers queued lines, so the end handler runs
    // only once the queue is empty.
    post(nullptr);
}

void StdinReader::post(const std::string* line)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (line)
            m_lines.push_back(*line);
        else
            m_ended = true;
    }
    g_idle_add(deliver, this);
}

gboolean StdinReader::deliver(gpointer self)
{
    // One call per post(); each takes the oldest line, so the order holds
    // whatever order the idle callbacks run in.
    auto* reader = static_cast<StdinReader*>(self);
    std::string line;
    bool haveLine = false;
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(reader->m_mutex);
        if (!reader->m_lines.empty()) {
            line = reader->m_lines.front();
            reader->m_lines.pop_front();
            haveLine = true;
        } else {
            ended = reader->m_ended;
        }
    }
    if (haveLine)
        reader->m_onLine(line);
    else if (ended)
        reader->m_onEnd();
    // Each idle callback runs once and is removed, matching the one g_idle_add per post.
    return G_SOURCE_REMOVE;
}
