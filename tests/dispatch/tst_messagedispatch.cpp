// The router and the "other" module, request text in, reply text out,
// against the scriptable library.

#include "MessageDispatch.h"
#include "VcFake.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {

QString text(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

class TestMessageDispatch : public QObject
{
    Q_OBJECT

private:
    MessageDispatch* m_dispatch = nullptr;
    QSignalSpy* m_spy = nullptr;

    // Dispatches and returns what was emitted, synchronously.
    QList<QPair<QString, QString>> dispatch(const QString& request)
    {
        m_spy->clear();
        m_dispatch->dispatchMessage(request);
        QList<QPair<QString, QString>> out;
        for (const QList<QVariant>& args : *m_spy)
            out.append({args.at(0).toString(), args.at(1).toString()});
        return out;
    }

private slots:
    void init()
    {
        VcFake::reset();
        m_dispatch = new MessageDispatch;
        m_spy = new QSignalSpy(m_dispatch, &MessageDispatch::messageResponse);
    }

    void cleanup()
    {
        delete m_spy;
        delete m_dispatch;
        QCOMPARE(VcFake::outstandingDocuments(), 0);
    }

    void routesByModule_data()
    {
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<bool>("answered");
        QTest::newRow("window command") << "window.getLocalServiceVersion" << true;
        QTest::newRow("trailing fields ignored") << "window.getLocalServiceVersion.more.text" << true;
        QTest::newRow("capital module") << "Window.getLocalServiceVersion" << false;
        QTest::newRow("leading blank") << " window.getLocalServiceVersion" << false;
        QTest::newRow("module alone") << "window" << false;
        QTest::newRow("module and dot") << "window." << false;
        QTest::newRow("command case differs") << "window.GetLocalServiceVersion" << false;
        QTest::newRow("other module, known command") << "other.getUSBCardSerial" << true;
        QTest::newRow("other, first letter in capitals") << "other.GetUSBCardSerial" << false;
        QTest::newRow("other, one letter more") << "other.getUSBCardSerials" << false;
        QTest::newRow("unknown module") << "system.get" << false;
        QTest::newRow("no module") << "" << false;
    }

    void routesByModule()
    {
        QFETCH(QString, cmd);
        QFETCH(bool, answered);
        const auto out = dispatch(text({{"cmd", cmd}, {"uuid", "{u}"}}));
        QCOMPARE(out.size(), answered ? 1 : 0);
        if (answered)
            QCOMPARE(out.first().first, QStringLiteral("{u}"));
    }

    void malformedRequestsAreDropped_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("not JSON") << "{cmd: window.getLocalServiceVersion}";
        QTest::newRow("empty") << "";
        QTest::newRow("array") << R"(["window.getLocalServiceVersion"])";
        QTest::newRow("cmd as number") << R"({"cmd":1})";
        QTest::newRow("truncated") << R"({"cmd":"window.getLocalServiceVersion")";
    }

    void malformedRequestsAreDropped()
    {
        QFETCH(QString, request);
        QVERIFY(dispatch(request).isEmpty());
        QVERIFY(VcFake::calls().isEmpty());
    }

    // Qt 5.15's parser never frees an object or array that a repeated key
    // replaces: such requests are refused before it sees them (under the
    // sanitizer build a request that reached it would show as a leak). Found
    // by fuzzing the dispatcher (fuzz/fuzz_dispatch). Plain repeated values
    // are still read, the last one winning.
    void repeatedKeys_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("sequence"); // of the reply; empty: no reply

        const QString head = R"({"cmd":"window.getLocalServiceVersion","uuid":"u","sequence":"s",)";
        QTest::newRow("found by fuzzing")
            << R"({"cmd":"window.createWnd","sequence":"1","uuid":"u","rect":{"left":10,"top":20},"nce":"1","uuid":"u","rect":{"left":10,"top":20}})"
            << "";
        QTest::newRow("objects") << head + R"("k":{"a":1},"k":{"a":2}})" << "";
        QTest::newRow("array, then number") << head + R"("k":[1],"k":2})" << "";
        QTest::newRow("number, then array") << head + R"("k":2,"k":[1]})" << "";
        QTest::newRow("empty containers") << head + R"("k":{},"k":[]})" << "";
        QTest::newRow("in a nested object") << head + R"("o":{"k":[1],"k":[2]}})" << "";
        QTest::newRow("in an object in an array") << head + R"("l":[1,{"k":[1],"k":[2]}]})" << "";
        QTest::newRow("spelt with an escape") << head + "\"k\":[1],\"\\u006b\":[2]}" << "";
        QTest::newRow("before garbage") << head + R"("o":{"k":[1],"k":[2]}, garbage)" << "";
        // Qt's parser reads an escape JSON does not have ("\x" as "x").
        QTest::newRow("after a text with an odd escape") << head + R"("t":"\x","k":[1],"k":[2]})" << "";
        QTest::newRow("a key with an odd escape") << head + R"("\k":[1],"k":[2]})" << "";
        QTest::newRow("a text with an odd escape") << head + R"("t":"\x"})" << "s";
        QTest::newRow("plain values, last wins") << head + R"("sequence":"t","k":1,"k":"x"})" << "t";
        QTest::newRow("same key in two objects") << head + R"("a":{"k":[1]},"b":{"k":[1]}})" << "s";
        QTest::newRow("same key at two depths") << head + R"("k":{"k":[1]}})" << "s";
        QTest::newRow("keys inside a text") << head + "\"t\":\"\\\"k\\\":[1],\\\"k\\\":[2]\"}" << "s";
        QTest::newRow("arrays repeat values") << head + R"("l":[[1],[1],{"k":1},{"k":1}]})" << "s";
    }

    void repeatedKeys()
    {
        QFETCH(QString, request);
        QFETCH(QString, sequence);
        const auto out = dispatch(request);
        if (sequence.isEmpty()) {
            QVERIFY(out.isEmpty());
            return;
        }
        QCOMPARE(out.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(out.first().second.toUtf8()).object().value("sequence").toString(), sequence);
    }

    void replyWithoutStringUuidGoesToTheEmptyUuid()
    {
        const auto out = dispatch(R"({"cmd":"window.getLocalServiceVersion","uuid":5})");
        QCOMPARE(out.size(), 1);
        QCOMPARE(out.first().first, QString());
    }

    void versionReplies()
    {
        const QJsonObject ok = QJsonDocument::fromJson(MessageDispatch::versionReply("{a}").toUtf8()).object();
        QCOMPARE(ok, (QJsonObject{{"errorModule", 0}, {"errorCode", 0}, {"uuid", "{a}"}, {"version", "1.0"}}));
        const QJsonObject refused =
            QJsonDocument::fromJson(MessageDispatch::versionErrorReply("{a}").toUtf8()).object();
        QCOMPARE(refused, (QJsonObject{{"errorModule", 0}, {"errorCode", -1}, {"uuid", "{a}"}, {"version", "1.0"}}));
        QVERIFY(!MessageDispatch::versionReply("{a}").contains(QLatin1Char(' ')));
    }

    void usbCommandsWithoutLibraryDocument_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QJsonObject>("expected");
        QTest::newRow("login") << "loginUSBDefaultDevice"
                               << QJsonObject{{"errorCode", -1}, {"errorModule", "VC_LoginUSBDefaultDevice error!"},
                                              {"sequence", "s1"}, {"uuid", "{u}"}, {"userID", -1}};
        QTest::newRow("logout") << "logoutUSBDevice"
                                << QJsonObject{{"errorCode", -1}, {"errorModule", "VC_LogoutUSBDevice error!"},
                                               {"sequence", "s1"}, {"uuid", "{u}"}};
        QTest::newRow("card serial") << "getUSBCardSerial"
                                     << QJsonObject{{"errorCode", -1}, {"errorModule", "VC_GetUSBCardSerial error!"},
                                                    {"sequence", "s1"}, {"uuid", "{u}"}, {"cardSer", ""}};
    }

    void usbCommandsWithoutLibraryDocument()
    {
        QFETCH(QString, command);
        QFETCH(QJsonObject, expected);
        const QJsonObject request{{"cmd", "other." + command}, {"sequence", "s1"}, {"uuid", "{u}"}, {"pin", "1234"}};
        const auto out = dispatch(text(request));
        QCOMPARE(out.size(), 1);
        QCOMPARE(out.first().first, QStringLiteral("{u}"));
        QCOMPARE(QJsonDocument::fromJson(out.first().second.toUtf8()).object(), expected);
        QVERIFY(out.first().second.contains(QLatin1Char('\n'))); // indented form

        // The library got the whole request, its own keys included, once.
        const auto calls = VcFake::callsOf("VC_" + command.left(1).toUpper() + command.mid(1));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().args.object(), request);
        QVERIFY(!calls.first().hasWidget);
    }

    void usbReplyIsTheLibraryDocumentUnchanged()
    {
        const QJsonObject library{{"errorCode", 0}, {"cardSer", "A1B2"}};
        VcFake::setResult("VC_GetUSBCardSerial", library);
        const int releasedBefore = VcFake::releasedDocuments();
        const auto out = dispatch(text({{"cmd", "other.getUSBCardSerial"}, {"sequence", "s"}, {"uuid", "{u}"}}));
        QCOMPARE(out.size(), 1);
        QCOMPARE(out.first().first, QStringLiteral("{u}"));
        QCOMPARE(QJsonDocument::fromJson(out.first().second.toUtf8()).object(), library);
        QCOMPARE(VcFake::releasedDocuments(), releasedBefore + 1);
        QCOMPARE(VcFake::outstandingDocuments(), 0);
    }

    void usbFailureEchoesNonTextSequenceAsEmpty()
    {
        const auto out = dispatch(text({{"cmd", "other.logoutUSBDevice"}, {"sequence", 12}, {"uuid", "{u}"}}));
        QCOMPARE(out.size(), 1);
        const QJsonObject reply = QJsonDocument::fromJson(out.first().second.toUtf8()).object();
        QCOMPARE(reply.value("sequence"), QJsonValue(QString()));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestMessageDispatch t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_messagedispatch.moc"
