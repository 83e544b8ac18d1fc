// A page's requests through the real dispatcher and all three modules
// (window, video, other), against the scriptable video library and a
// simulated desktop with one monitor, its taskbar and a browser window whose
// title holds kPageUuid.
//
// Each line of the input is one request text, dispatched in order; two kinds
// of line script the library instead:
//   =<json>          every library function answers this document from now on
//   !<type> <json>   the library raises an event of that type for the page's player
// After the lines come one tick of each of the registry's timers, the
// page's close for every uuid that was named, and the pending events. Then no
// plugin window may be left, no library document may be outstanding, and every
// reply must have been empty or a JSON object.

#include "FuzzCheck.h"
#include "Envelope.h"
#include "JsonDuplicateKeys.h"
#include "MainWindow.h"
#include "MessageDispatch.h"
#include "NativeWindowSystem.h"
#include "SimulatedDesktop.h"
#include "VcFake.h"
#include "WebClientComponents.h"
#include "WindowControl.h"
#include "WindowControlManager.h"
#include "video_control.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace {

const QString kPageUuid = QStringLiteral("{5b0c1a6e-3f2d-4e8a-9c71-0d4f6a2b8e13}");
constexpr int kMaxLines = 16;

#define FUNCTION_NAME(name, handler) "VC_" #name,
const char* const kLibraryFunctions[] = {VC_FUNCTIONS_ALL(FUNCTION_NAME)};
#undef FUNCTION_NAME

MessageDispatch* g_dispatch = nullptr;
bool g_badReply = false;

void installDesktop()
{
    auto desktop = std::make_unique<SimulatedDesktop>();
    desktop->addMonitor(QRect(0, 0, 1920, 1080), true);
    desktop->addTaskbars();
    const QRect browser(100, 50, 1200, 800);
    const QMargins frame(8, 31, 8, 8);
    const NativeHandle hBrowser = desktop->createWindow(QStringLiteral("Cameras - ") + kPageUuid + " - Chromium",
                                                        QStringLiteral("Chrome_WidgetWin_1"), browser, 0, frame);
    const QSize client = browser.size().shrunkBy(frame);
    desktop->createWindow(QString(), QStringLiteral("Intermediate D3D Window"), QRect(QPoint(0, 0), client), hBrowser);
    desktop->createWindow(QString(), QStringLiteral("Chrome_RenderWidgetHostHWND"),
                          QRect(QPoint(0, 60), client - QSize(0, 60)), hBrowser);
    NativeWindowSystem::install(std::move(desktop));
}

// The library's documents, read as the requests are: Qt's parser must not
// see repeated container keys (see JsonDuplicateKeys).
QJsonDocument document(const QByteArray& json)
{
    return JsonDuplicateKeys::repeatsContainerKey(json) ? QJsonDocument() : QJsonDocument::fromJson(json);
}

void scriptResults(const QByteArray& json)
{
    const QJsonDocument result = document(json);
    for (const char* function : kLibraryFunctions)
        VcFake::setResult(QLatin1String(function), result.isNull() ? std::nullopt : std::optional(result));
}

void raiseEvent(const QByteArray& line)
{
    const int space = line.indexOf(' ');
    bool ok = false;
    const int type = line.left(space).toInt(&ok);
    WindowControl* window = WindowControlManager::instance()->findWindow(kPageUuid);
    if (!ok || !window || !window->components() || !window->components()->videoWidget())
        return;
    VcFake::raiseEvent(type, window->components()->videoWidget(),
                       document(space < 0 ? QByteArray() : line.mid(space + 1)));
}

bool isPluginWindowLeft()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<WindowControl*>(widget))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    static int argc = 1;
    static char name[] = "fuzz_dispatch";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's thread storage is gone before static objects are.
    static QApplication* app = new QApplication(argc, argv);
    Q_UNUSED(app);
    installDesktop();
    VcFake::reset();
    g_dispatch = new MessageDispatch();
    QObject::connect(g_dispatch, &MessageDispatch::messageResponse, [](const QString&, const QString& text) {
        if (!text.isEmpty() && !QJsonDocument::fromJson(text.toUtf8()).isObject())
            g_badReply = true;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    installDesktop();
    VcFake::reset();
    const int outstanding = VcFake::outstandingDocuments();
    g_badReply = false;

    QSet<QString> uuids{kPageUuid};
    const QList<QByteArray> lines =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)).split('\n');
    for (int i = 0; i < lines.size() && i < kMaxLines; ++i) {
        const QByteArray& line = lines.at(i);
        if (line.startsWith('=')) {
            scriptResults(line.mid(1));
        } else if (line.startsWith('!')) {
            raiseEvent(line.mid(1));
        } else {
            const QString text = QString::fromUtf8(line);
            QJsonObject request;
            if (Envelope::parse(text, &request))
                uuids.insert(Envelope::readString(request, QStringLiteral("uuid")));
            g_dispatch->dispatchMessage(text);
        }
    }

    WindowControlManager* manager = WindowControlManager::instance();
    manager->followParentWnds();
    manager->handleUpdateWndZOrder();
    QCoreApplication::processEvents();
    for (const QString& uuid : uuids)
        g_dispatch->closePageWindow(uuid);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    fuzzCheck(!isPluginWindowLeft(), "a plugin window outlived its page");
    fuzzCheck(VcFake::outstandingDocuments() == outstanding, "a library document was not released");
    fuzzCheck(!g_badReply, "a reply was neither empty nor a JSON object");
    return 0;
}
