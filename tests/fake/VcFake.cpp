#include "VcFake.h"

#include "video_control.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <array>

namespace {

struct SubWindows {
    int count = 1;
    QSet<int> playing;
    QSet<int> hidden;
};

struct State {
    QMutex mutex;
    QList<VcFake::Call> calls;
    QHash<QString, std::optional<QJsonDocument>> results;
    QSet<QJsonDocument*> outstanding;
    int released = 0;
    QHash<QWidget*, SubWindows> subWindows;
    QStringList colors;
    std::array<VC_EventHandler, VC_EVENT_TYPE_COUNT> handlers{};
    VC_MediaHandler media = nullptr;
};

State& state()
{
    static State s;
    return s;
}

} // namespace

void VcFake::reset()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.calls.clear();
    s.results.clear();
    s.subWindows.clear();
    s.colors.clear();
    s.handlers.fill(nullptr);
    s.media = nullptr;
    // Outstanding documents stay counted: a test that resets must not hide a leak.
}

void VcFake::setResult(const QString& function, const std::optional<QJsonDocument>& result)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.results.insert(function, result);
}

void VcFake::setResult(const QString& function, const QJsonObject& result)
{
    setResult(function, std::optional<QJsonDocument>(QJsonDocument(result)));
}

QList<VcFake::Call> VcFake::calls()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return s.calls;
}

QList<VcFake::Call> VcFake::callsOf(const QString& function)
{
    QList<Call> out;
    for (const Call& c : calls())
        if (c.function == function)
            out.append(c);
    return out;
}

QStringList VcFake::functionsCalled()
{
    QStringList out;
    for (const Call& c : calls())
        out.append(c.function);
    return out;
}

void VcFake::clearCalls()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.calls.clear();
}

int VcFake::outstandingDocuments()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return s.outstanding.size();
}

int VcFake::releasedDocuments()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return s.released;
}

void VcFake::setWindowCount(QWidget* widget, int count)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.subWindows[widget].count = count;
}

namespace {
void setMember(QSet<int> SubWindows::*set, QWidget* widget, int index, bool member)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    QSet<int>& target = s.subWindows[widget].*set;
    if (member)
        target.insert(index);
    else
        target.remove(index);
}
} // namespace

void VcFake::setWindowPlaying(QWidget* widget, int index, bool playing)
{
    setMember(&SubWindows::playing, widget, index, playing);
}

void VcFake::setWindowHidden(QWidget* widget, int index, bool hidden)
{
    setMember(&SubWindows::hidden, widget, index, hidden);
}

QStringList VcFake::windowColors()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return s.colors;
}

bool VcFake::raiseEvent(int type, QWidget* widget, const QJsonDocument& event)
{
    VC_EventHandler handler = nullptr;
    {
        State& s = state();
        QMutexLocker lock(&s.mutex);
        if (type >= 0 && type < VC_EVENT_TYPE_COUNT)
            handler = s.handlers[size_t(type)];
    }
    if (!handler)
        return false;
    handler(type, widget, &event); // outside the lock: the handler may call back into the fake
    return true;
}

bool VcFake::raiseMedia(const QByteArray& token, const QByteArray& data)
{
    VC_MediaHandler handler = nullptr;
    {
        State& s = state();
        QMutexLocker lock(&s.mutex);
        handler = s.media;
    }
    if (!handler)
        return false;
    handler(token, data);
    return true;
}

VC_MediaHandler VC_InstallMediaCallback(VC_MediaHandler handler)
{
    VcFake::record("VC_InstallMediaCallback", nullptr, false, nullptr, false);
    State& s = state();
    QMutexLocker lock(&s.mutex);
    VC_MediaHandler previous = s.media;
    s.media = handler;
    return previous;
}

bool VcFake::hasHandler(int type)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return type >= 0 && type < VC_EVENT_TYPE_COUNT && s.handlers[size_t(type)] != nullptr;
}

QJsonDocument* VcFake::record(const char* function, QWidget* widget, bool hasWidget,
                              const QJsonDocument* args, bool hasArgs)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    Call call;
    call.function = QString::fromLatin1(function);
    call.widget = widget;
    call.hasWidget = hasWidget;
    call.hasArgs = hasArgs;
    if (args)
        call.args = *args;
    s.calls.append(call);

    const auto it = s.results.constFind(call.function);
    if (it == s.results.constEnd() || !it->has_value())
        return nullptr;
    auto* doc = new QJsonDocument(**it);
    s.outstanding.insert(doc);
    return doc;
}

// ---- the library's entry points ---------------------------------------------

#define FAKE_WIDGET_DOC(name, handler) \
    QJsonDocument* VC_##name(QWidget* widget, const QJsonDocument* args) \
    { return VcFake::record("VC_" #name, widget, true, args, true); }
#define FAKE_DOC(name, handler) \
    QJsonDocument* VC_##name(const QJsonDocument* args) \
    { return VcFake::record("VC_" #name, nullptr, false, args, true); }
#define FAKE_WIDGET(name, handler) \
    QJsonDocument* VC_##name(QWidget* widget) \
    { return VcFake::record("VC_" #name, widget, true, nullptr, false); }
#define FAKE_NONE(name, handler) \
    QJsonDocument* VC_##name() \
    { return VcFake::record("VC_" #name, nullptr, false, nullptr, false); }

VC_FUNCTIONS_WIDGET_DOC(FAKE_WIDGET_DOC)
VC_FUNCTIONS_DOC(FAKE_DOC)
VC_FUNCTIONS_WIDGET(FAKE_WIDGET)
VC_FUNCTIONS_NONE(FAKE_NONE)

bool VC_IsWindowPlaying(QWidget* widget, int index)
{
    VcFake::record("VC_IsWindowPlaying", widget, true, nullptr, false);
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return s.subWindows.value(widget).playing.contains(index);
}

bool VC_IsWindowHidden(QWidget* widget, int index)
{
    VcFake::record("VC_IsWindowHidden", widget, true, nullptr, false);
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return s.subWindows.value(widget).hidden.contains(index);
}

int VC_WindowCount(QWidget* widget)
{
    VcFake::record("VC_WindowCount", widget, true, nullptr, false);
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return s.subWindows.value(widget).count;
}

void VC_ShowWindow(QWidget* widget, int index)
{
    VcFake::record("VC_ShowWindow", widget, true, nullptr, false);
    VcFake::setWindowHidden(widget, index, false);
}

void VC_HideWindow(QWidget* widget, int index)
{
    VcFake::record("VC_HideWindow", widget, true, nullptr, false);
    VcFake::setWindowHidden(widget, index, true);
}

void VC_SetWndColor(const QString& background, const QString& subBackground, const QString& border,
                    const QString& selectBorder)
{
    VcFake::record("VC_SetWndColor", nullptr, false, nullptr, false);
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.colors = QStringList{background, subBackground, border, selectBorder};
}

void VC_Release(void* document)
{
    auto* doc = static_cast<QJsonDocument*>(document);
    State& s = state();
    QMutexLocker lock(&s.mutex);
    // Releasing a document the fake never handed out (or twice) is a caller bug: crash loudly.
    Q_ASSERT_X(s.outstanding.contains(doc), "VC_Release", "document not handed out or released twice");
    if (!s.outstanding.remove(doc))
        qFatal("VC_Release: document not handed out or released twice");
    ++s.released;
    delete doc;
}

VC_EventHandler VC_InstallEventCallback(VC_EventType type, VC_EventHandler handler)
{
    VcFake::record("VC_InstallEventCallback", nullptr, false, nullptr, false);
    State& s = state();
    QMutexLocker lock(&s.mutex);
    if (type < 0 || type >= VC_EVENT_TYPE_COUNT)
        return nullptr;
    VC_EventHandler previous = s.handlers[size_t(type)];
    s.handlers[size_t(type)] = handler;
    return previous;
}
