#include "PointListTask.h"

#include "Envelope.h"
#include "LogCategories.h"
#include "slf.h"

#include <QJsonArray>
#include <QtEndian>

#include <cstring>
#include <memory>

namespace {

double floatAt(const unsigned char* p)
{
    const quint32 bits = qFromLittleEndian<quint32>(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return double(value); // widened, not rounded to a short decimal
}

} // namespace

QString PointListTask::run(const QJsonObject& request)
{
    const QString strUUID = Envelope::readString(request, QStringLiteral("uuid"));
    const QByteArray filePath = Envelope::readString(request, QStringLiteral("filePath")).toUtf8();
    const QByteArray key = Envelope::readString(request, QStringLiteral("key")).toUtf8();
    const QString sequence = Envelope::readString(request, QStringLiteral("sequence"));

    auto area = std::make_unique<SlfResultArea>();
    std::memset(area.get(), 0, sizeof(SlfResultArea));
    qCDebug(lcVideo) << "QORSLF_WebProcess begin";
    const int result = QORSLF_WebProcess(filePath.constData(), key.constData(), area.get());
    qCDebug(lcVideo) << "QORSLF_WebProcess return" << result;

    QJsonObject reply{
        {QStringLiteral("uuid"), strUUID},
        {QStringLiteral("sequence"), sequence},
        {QStringLiteral("errorModule"), 0},
        {QStringLiteral("errorCode"), result == 1 ? 0 : -1},
    };
    if (result == 1) {
        // The area holds at most 500 records, whatever count the library wrote.
        const quint32 count = qMin<quint32>(qFromLittleEndian(area->count), SLF_MAX_RECORDS);
        QJsonArray points;
        for (quint32 i = 0; i < count; ++i) {
            const unsigned char* record = area->records + i * 20;
            points.append(QJsonObject{
                {QStringLiteral("x"), floatAt(record)},
                {QStringLiteral("y"), floatAt(record + 4)},
                {QStringLiteral("p"), floatAt(record + 8)},
                {QStringLiteral("t"), floatAt(record + 12)},
                {QStringLiteral("z"), floatAt(record + 16)},
            });
        }
        reply.insert(QStringLiteral("points"), points);
    }
    return Envelope::indented(reply);
}
