#include "DevToolsPage.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>
#include <QTimer>

DevToolsPage::DevToolsPage(QObject* parent)
    : QObject(parent)
{
    connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.contains(QStringLiteral("id")))
            m_answers.insert(message.value(QStringLiteral("id")).toInt(), message);
    });
}

bool DevToolsPage::attach(quint16 port, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    QNetworkAccessManager network;
    QString pageUrl;
    // The browser lists its targets; the page may take a moment to appear.
    while (pageUrl.isEmpty() && waited.elapsed() < timeoutMs) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(port)));
        QNetworkReply* reply = network.get(request);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        if (reply->isFinished() && reply->error() == QNetworkReply::NoError) {
            for (const QJsonValue& target : QJsonDocument::fromJson(reply->readAll()).array()) {
                const QJsonObject t = target.toObject();
                if (t.value(QStringLiteral("type")).toString() == QLatin1String("page")) {
                    pageUrl = t.value(QStringLiteral("webSocketDebuggerUrl")).toString();
                    break;
                }
            }
        }
        reply->abort();
        reply->deleteLater();
        if (pageUrl.isEmpty())
            QTest::qWait(100);
    }
    if (pageUrl.isEmpty()) {
        m_lastError = QStringLiteral("the browser listed no page");
        return false;
    }
    m_socket.open(QUrl(pageUrl));
    const int left = qMax(1000, timeoutMs - int(waited.elapsed()));
    if (!QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }, left)) {
        m_lastError = QStringLiteral("no debugging connection: ") + m_socket.errorString();
        return false;
    }
    return true;
}

QJsonValue DevToolsPage::evaluate(const QString& expression, int timeoutMs, QString* error)
{
    const int id = ++m_nextId;
    const QJsonObject params{{QStringLiteral("expression"), expression},
                             {QStringLiteral("awaitPromise"), true},
                             {QStringLiteral("returnByValue"), true}};
    const QJsonObject call{{QStringLiteral("id"), id},
                           {QStringLiteral("method"), QStringLiteral("Runtime.evaluate")},
                           {QStringLiteral("params"), params}};
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact)));
    m_lastError.clear();
    if (!QTest::qWaitFor([&] { return m_answers.contains(id); }, timeoutMs)) {
        m_lastError = QStringLiteral("no answer to: ") + expression;
    } else {
        const QJsonObject answer = m_answers.take(id);
        const QJsonObject result = answer.value(QStringLiteral("result")).toObject();
        if (answer.contains(QStringLiteral("error")))
            m_lastError = QString::fromUtf8(QJsonDocument(answer.value(QStringLiteral("error")).toObject()).toJson());
        else if (result.contains(QStringLiteral("exceptionDetails")))
            m_lastError = QString::fromUtf8(
                QJsonDocument(result.value(QStringLiteral("exceptionDetails")).toObject()).toJson(QJsonDocument::Compact));
        else
            return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
    }
    if (error)
        *error = m_lastError;
    return QJsonValue(QJsonValue::Undefined);
}
