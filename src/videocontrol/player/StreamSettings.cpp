#include "StreamSettings.h"

#include "JsonArgs.h"

#include <QFileInfo>
#include <QJsonValue>

namespace {

const QStringList kSchemes = {QStringLiteral("rtsp"), QStringLiteral("rtsps"), QStringLiteral("rtspt"),
                              QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file")};

} // namespace

bool StreamSettings::isLiveSource() const
{
    return url.scheme().startsWith(QLatin1String("rtsp"));
}

int StreamSettings::latencyFor(Profile profile)
{
    switch (profile) {
    case Profile::Live:
        // On a clean network every RTP packet is in order and on time:
        // anything held here is delay added to every picture.
        return 0;
    case Profile::Smooth:
        // Absorbs 20 ± 10 ms of delay variation (and some reordering) with
        // room to spare; what RTSP players have long used by default.
        return 200;
    }
    return 200;
}

QString StreamSettings::profileName(Profile profile)
{
    return profile == Profile::Live ? QStringLiteral("live") : QStringLiteral("smooth");
}

QString StreamSettings::displayUrl() const
{
    return url.toString(QUrl::RemoveUserInfo);
}

VcResult::Code StreamSettings::parse(const QJsonObject& request, StreamSettings* out, QString* message)
{
    StreamSettings s;
    const QJsonValue url = request.value(QLatin1String("url"));
    if (!url.isString() || url.toString().trimmed().isEmpty()) {
        *message = QStringLiteral("\"url\" must be a non-empty text");
        return VcResult::BadArgument;
    }
    s.url = QUrl(url.toString().trimmed(), QUrl::StrictMode);
    if (!s.url.isValid() || s.url.isRelative() || !kSchemes.contains(s.url.scheme().toLower())) {
        *message = QStringLiteral("\"url\" must be an rtsp://, http(s):// or file:// URL");
        return VcResult::BadUrl;
    }
    if (s.url.scheme() == QLatin1String("file") && !s.url.host().isEmpty()) {
        *message = QStringLiteral("\"url\": file URLs name a local file");
        return VcResult::BadUrl;
    }
    // Credentials in the URL count when the keys do not give them.
    s.username = s.url.userName(QUrl::FullyDecoded);
    s.password = s.url.password(QUrl::FullyDecoded);
    s.url.setUserInfo(QString());

    for (const char* key : {"username", "password"}) {
        const QJsonValue v = request.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            continue;
        if (!v.isString()) {
            *message = QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key));
            return VcResult::BadArgument;
        }
        (qstrcmp(key, "username") == 0 ? s.username : s.password) = v.toString();
    }

    const QJsonValue transport = request.value(QLatin1String("transport"));
    if (!transport.isUndefined() && !transport.isNull()) {
        const QString t = transport.toString();
        if (t == QLatin1String("tcp"))
            s.transport = Transport::Tcp;
        else if (t == QLatin1String("udp"))
            s.transport = Transport::Udp;
        else if (t == QLatin1String("auto"))
            s.transport = Transport::Auto;
        else {
            *message = QStringLiteral("\"transport\" must be \"tcp\", \"udp\" or \"auto\"");
            return VcResult::BadArgument;
        }
    }
    s.profile = s.isLiveSource() ? Profile::Live : Profile::Smooth;
    const QJsonValue profile = request.value(QLatin1String("profile"));
    if (!profile.isUndefined() && !profile.isNull()) {
        const QString p = profile.toString();
        if (p == QLatin1String("live"))
            s.profile = Profile::Live;
        else if (p == QLatin1String("smooth"))
            s.profile = Profile::Smooth;
        else {
            *message = QStringLiteral("\"profile\" must be \"live\" or \"smooth\"");
            return VcResult::BadArgument;
        }
        if (s.profile == Profile::Live && !s.isLiveSource()) {
            // A file or HTTP stream is shown at its pictures' times, or it would race through.
            *message = QStringLiteral("\"profile\": \"live\" is for RTSP sources; files and HTTP streams play at their own pace");
            return VcResult::BadArgument;
        }
    }
    s.latencyMs = latencyFor(s.profile);
    if (!JsonArgs::optionalWholeNumber(request.value(QLatin1String("latency")), 0, 10000, &s.latencyMs)) {
        *message = QStringLiteral("\"latency\" must be a whole number of milliseconds, 0 to 10000");
        return VcResult::BadArgument;
    }
    *out = s;
    return VcResult::Ok;
}

VcResult::Code ReconnectPolicy::parse(const QJsonObject& request, ReconnectPolicy* inOut, QString* message)
{
    ReconnectPolicy p = *inOut;
    const QJsonValue enable = request.value(QLatin1String("enable"));
    if (enable.isBool())
        p.enabled = enable.toBool();
    else if (enable.isDouble() && (enable.toDouble() == 0 || enable.toDouble() == 1))
        p.enabled = enable.toDouble() == 1;
    else if (!enable.isUndefined() && !enable.isNull()) {
        *message = QStringLiteral("\"enable\" must be true or false");
        return VcResult::BadArgument;
    }
    if (!JsonArgs::optionalWholeNumber(request.value(QLatin1String("intervalMs")), 100, 3600 * 1000, &p.intervalMs)) {
        *message = QStringLiteral("\"intervalMs\" must be a whole number, 100 to 3600000");
        return VcResult::BadArgument;
    }
    if (!JsonArgs::optionalWholeNumber(request.value(QLatin1String("maxAttempts")), 0, 1000000, &p.maxAttempts)) {
        *message = QStringLiteral("\"maxAttempts\" must be a whole number, 0 (no limit) or more");
        return VcResult::BadArgument;
    }
    *inOut = p;
    return VcResult::Ok;
}

VcResult::Code StreamSettings::parseSoundSource(const QJsonObject& request, StreamSettings* out, QString* message)
{
    const QJsonValue path = request.value(QStringLiteral("filepath"));
    if (path.isUndefined() || path.isNull())
        return parse(request, out, message);
    const QFileInfo file(path.toString());
    if (!path.isString() || path.toString().isEmpty() || !file.isAbsolute()) {
        *message = QStringLiteral("\"filepath\" must be the absolute path of a file");
        return VcResult::BadArgument;
    }
    if (!file.isFile() || !file.isReadable()) {
        *message = QStringLiteral("the file %1 cannot be read").arg(path.toString());
        return VcResult::FileError;
    }
    out->url = QUrl::fromLocalFile(file.absoluteFilePath());
    return VcResult::Ok;
}

QUrl StreamSettings::sourceUrl() const
{
    QUrl withCredentials = url;
    if (!username.isEmpty()) {
        withCredentials.setUserName(username);
        withCredentials.setPassword(password);
    }
    return withCredentials;
}
