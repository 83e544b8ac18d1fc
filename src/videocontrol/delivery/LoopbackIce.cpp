// libnice's headers bring GIO's, whose "signals" member Qt's keyword would rename: they come first.
#include <agent.h>

#include "LoopbackIce.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QStringList>

#include <gst/gst.h>

bool LoopbackIce::keepOnLoopback(GstElement* webrtcbin)
{
    GObject* ice = nullptr;
    g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
    if (!ice)
        return false;
    bool bDone = false;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
        NiceAgent* agent = nullptr;
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            const QList<QHostAddress> present = QNetworkInterface::allAddresses();
            for (const QHostAddress& loopback : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
                if (!present.contains(loopback))
                    continue;
                NiceAddress address;
                nice_address_init(&address);
                if (nice_address_set_from_string(&address, loopback.toString().toLatin1().constData()))
                    bDone = nice_agent_add_local_address(agent, &address) || bDone;
            }
            g_object_unref(agent);
        }
    }
    g_object_unref(ice);
    return bDone;
}

bool LoopbackIce::isLoopback(const QString& candidate)
{
    // candidate:<foundation> <component> <transport> <priority> <address> <port> typ <type> ...
    QString line = candidate.trimmed();
    if (line.startsWith(QLatin1String("a=")))
        line = line.mid(2);
    const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 8 || !fields[0].startsWith(QLatin1String("candidate:")))
        return false;
    const QHostAddress address(fields[4]);
    return !address.isNull() && address.isLoopback();
}
