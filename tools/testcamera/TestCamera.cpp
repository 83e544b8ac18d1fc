/*
 * Runs an RTSP test camera on the loopback address. start checks each stream's elements, builds an
 * ONVIF server with optional digest authentication, and mounts one CameraStream factory per stream
 * at "/NAME". It then opens a listening socket of its own. command turns each text line into a
 * colour change, a network disturbance, a report, a drop or restore of connections, or quit,
 * answering with a line that starts with OK or ERR. drop closes the listener and removes all
 * clients and sessions; restore reopens the socket on the same port.
 */
#include "TestCamera.h"

#include <cstdlib>
#include <sstream>

namespace {

const char kAddress[] = "127.0.0.1";
const char kRole[] = "camera-user";

// A client filter that returns REMOVE for each client it is shown, so every connection is closed.
GstRTSPFilterResult removeClient(GstRTSPServer*, GstRTSPClient*, gpointer)
{
    return GST_RTSP_FILTER_REMOVE;
}

// Same for sessions: every session in the pool is removed.
GstRTSPFilterResult removeSession(GstRTSPSessionPool*, GstRTSPSession*, gpointer)
{
    return GST_RTSP_FILTER_REMOVE;
}

// Splits on any whitespace, so runs of spaces collapse and an empty or blank line gives an empty
// vector.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

} // namespace

TestCamera::TestCamera(const CameraOptions& options)
    : m_options(options)
{
}

TestCamera::~TestCamera()
{
    // Only when start got far enough to build a server. drop ends clients and sessions first, and
    // the handlers that carry this are disconnected so none fires on a destroyed camera.
    if (m_server) {
        drop();
        g_signal_handlers_disconnect_by_data(m_server, this);
    }
    // The media wind down on the threads of the server's thread pool; let
    // them finish before the streams that watch them go.
    const gint64 deadline = g_get_monotonic_time() + 5 * G_TIME_SPAN_SECOND;
    auto idle = [this] {
        for (const auto& stream : m_streams) {
            if (!stream->idle())
                return false;
        }
        return true;
    };
    // Polls every 10 ms. After five seconds the streams are destroyed whether idle or not.
    while (!idle() && g_get_monotonic_time() < deadline)
        g_usleep(10 * 1000);
    m_streams.clear();
    if (m_server)
        g_object_unref(m_server);
}

bool TestCamera::start(std::string* error)
{
    for (const CameraOptions::Stream& stream : m_options.streams) {
        // Checked before any server is built, so the first stream lacking elements aborts start
        // with nothing created.
        const std::string missing = CameraStream::missingElements(stream, m_options);
        if (!missing.empty()) {
            *error = "stream " + stream.name + " needs GStreamer elements that are not installed: " + missing;
            return false;
        }
    }

    // An ONVIF server: mounts with a back channel take one from clients that
    // ask for it; the others refuse such a client (551 Option not supported).
    m_server = gst_rtsp_onvif_server_new();
    gst_rtsp_server_set_address(m_server, kAddress);
    gst_rtsp_server_set_service(m_server, std::to_string(m_options.port).c_str());
    g_signal_connect(m_server, "client-connected", G_CALLBACK(onClientConnected), this);

    // An empty user name means no authentication at all. Otherwise the one user gets the kRole
    // role, and each factory grants that role access and construct rights.
    const bool authenticate = !m_options.user.empty();
    if (authenticate) {
        GstRTSPAuth* auth = gst_rtsp_auth_new();
        gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
        gst_rtsp_auth_set_realm(auth, "testcamera");
        GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kRole, nullptr);
        gst_rtsp_auth_add_digest(auth, m_options.user.c_str(), m_options.password.c_str(), token);
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(m_server, auth);
        g_object_unref(auth);
    }

    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(m_server);
    for (const CameraOptions::Stream& options : m_options.streams) {
        auto stream = std::make_unique<CameraStream>(options, m_options);
        if (authenticate) {
            gst_rtsp_media_factory_add_role(stream->factory(), kRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
        }
        gst_rtsp_mount_points_add_factory(
            mounts, ("/" + options.name).c_str(), GST_RTSP_MEDIA_FACTORY(g_object_ref(stream->factory())));
        m_streams.push_back(std::move(stream));
    }
    g_object_unref(mounts);

    // Listening starts last, once every mount is in place.
    return listen(error);
}

bool TestCamera::listen(std::string* error)
{
    GError* socketError = nullptr;
    GSocket* socket = gst_rtsp_server_create_socket(m_server, nullptr, &socketError);
    if (!socket) {
        gchar* service = gst_rtsp_server_get_service(m_server);
        *error = std::string("cannot listen on ") + kAddress + ":" + service + ": "
            + (socketError ? socketError->message : "unknown error");
        g_free(service);
        g_clear_error(&socketError);
        return false;
    }
    GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
    if (local) {
        // Records the port actually bound, which matters when the configured service lets the
        // system pick one.
        m_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
        g_object_unref(local);
    }
    // A restore binds the same port again, also when it was picked freely.
    gst_rtsp_server_set_service(m_server, std::to_string(m_port).c_str());

    // The server's own accept handler, on a socket of ours so that drop()
    // can close it.
    m_socket = socket;
    m_source = g_socket_create_source(socket, G_IO_IN, nullptr);
    // The source holds its own server reference, released through g_object_unref when the source
    // is destroyed.
    g_source_set_callback(m_source, G_SOURCE_FUNC(gst_rtsp_server_io_func), g_object_ref(m_server),
        g_object_unref);
    g_source_attach(m_source, nullptr);
    return true;
}

void TestCamera::closeListener()
{
    // The source goes before the socket closes, so the accept handler is never called on a closed
    // socket.
    if (m_source) {
        g_source_destroy(m_source);
        g_source_unref(m_source);
        m_source = nullptr;
    }
    if (m_socket) {
        g_socket_close(m_socket, nullptr);
        g_object_unref(m_socket);
        m_socket = nullptr;
    }
}

void TestCamera::drop()
{
    // No new connections: connecting is refused from now on.
    closeListener();
    // Close every client connection (an RTSP-over-TCP client loses its data
    // with it) ...
    gst_rtsp_server_client_filter(m_server, removeClient, nullptr);
    // ... and end every session, which stops the media, so a client that
    // takes its data over UDP stops receiving as well.
    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(m_server);
    if (pool) {
        gst_rtsp_session_pool_filter(pool, removeSession, nullptr);
        g_object_unref(pool);
    }
}

bool TestCamera::restore(std::string* error)
{
    // m_socket is only non-null while listening, so a restore without a preceding drop succeeds
    // without rebinding.
    if (m_socket)
        return true;
    return listen(error);
}

std::string TestCamera::command(const std::string& line, bool* quit)
{
    *quit = false;
    const std::vector<std::string> w = words(line);
    if (w.empty())
        return "ERR empty command";
    // Words are rejoined with single spaces, so "  color  main  FF0000 " is echoed as "color main
    // FF0000".
    std::string normalised;
    for (const std::string& word : w)
        normalised += (normalised.empty() ? "" : " ") + word;
    const std::string& verb = w[0];

    if (verb == "color") {
        // Accepts exactly "color NAME RRGGBB" or the same with the literal fourth word "lose".
        // Only the latter passes true to setColor.
        if (w.size() != 3 && !(w.size() == 4 && w[3] == "lose"))
            return "ERR usage: color NAME RRGGBB [lose]";
        uint32_t rgb = 0;
        if (!CameraOptions::parseColor(w[2], &rgb))
            return "ERR bad colour '" + w[2] + "' (RRGGBB)";
        for (const auto& stream : m_streams) {
            if (stream->name() == w[1]) {
                stream->setColor(rgb, w.size() == 4);
                return "OK " + normalised;
            }
        }
        return "ERR no stream '" + w[1] + "'";
    }
    if (verb == "net")
        return network(w, normalised);
    if (verb == "backchannel") {
        if (w.size() != 2)
            return "ERR usage: backchannel NAME";
        for (const auto& stream : m_streams) {
            if (stream->name() == w[1] && stream->hasBackchannel())
                return "OK " + normalised + " " + stream->backchannelReport();
        }
        return "ERR no stream '" + w[1] + "' with a back channel";
    }
    if (verb == "frames") {
        if (w.size() != 2)
            return "ERR usage: frames NAME";
        for (const auto& stream : m_streams) {
            // A negative count means the stream was started without numbered pictures, so it is
            // reported as not found.
            if (stream->name() == w[1] && stream->framesSent() >= 0)
                return "OK " + normalised + " " + std::to_string(stream->framesSent());
        }
        return "ERR no stream '" + w[1] + "' with numbered pictures (--numbered)";
    }
    // Every verb below takes no arguments. The check comes first, so "drop now" is refused rather
    // than acted on.
    if (w.size() != 1)
        return "ERR unexpected arguments to " + verb;
    if (verb == "drop") {
        drop();
        return "OK drop";
    }
    if (verb == "restore") {
        std::string error;
        if (!restore(&error))
            return "ERR " + error;
        return "OK restore";
    }
    // Only the flag is set; the caller decides when to stop.
    if (verb == "quit") {
        *quit = true;
        return "OK quit";
    }
    return "ERR unknown command '" + verb + "' (color, net, backchannel, frames, drop, restore, quit)";
}

std::string TestCamera::network(const std::vector<std::string>& w, const std::string& normalised)
{
    const char usage[] = "ERR usage: net NAME [delay MS JITTER | loss PERCENT | stall MS | lose | clear]";
    if (w.size() < 2)
        return usage;
    CameraStream* stream = nullptr;
    for (const auto& s : m_streams)
        if (s->name() == w[1])
            stream = s.get();
    if (!stream)
        return "ERR no stream '" + w[1] + "'";
    NetworkDisturbance& net = stream->network();
    // Accepts only a whole decimal number inside the range: "12ms" and "" fail, and NaN fails
    // because both comparisons are false.
    const auto number = [](const std::string& text, double low, double high, double* out) {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(v >= low && v <= high))
            return false;
        *out = v;
        return true;
    };
    double a = 0, b = 0;
    const std::string what = w.size() > 2 ? w[2] : std::string();
    // Two words ask only for the report; nothing is changed.
    if (w.size() == 2) {
        // Only the report.
    } else if ((what == "delay" || what == "stall") && !m_options.disturbable) {
        return "ERR net " + what + " needs a camera started with --disturbable";
    } else if (what == "delay" && w.size() == 5 && number(w[3], 0, 10000, &a) && number(w[4], 0, a, &b)) {
        net.setDelay(int(a), int(b));
    } else if (what == "loss" && w.size() == 4 && number(w[3], 0, 100, &a)) {
        net.setLoss(a);
    } else if (what == "stall" && w.size() == 4 && number(w[3], 1, 60000, &a)) {
        net.stall(int(a));
    } else if (what == "lose" && w.size() == 3) {
        net.loseNext();
    } else if (what == "clear" && w.size() == 3) {
        net.clear();
    } else {
        return usage;
    }
    // Every accepted form, including the bare report, echoes the command followed by the
    // disturbance report.
    return "OK " + normalised + " : " + net.report();
}

void TestCamera::onClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer self)
{
    // Connected per client, so every PLAY of every client reaches onPlayRequest.
    g_signal_connect(client, "play-request", G_CALLBACK(onPlayRequest), self);
    // After the server's own check, so that this answer is the one that counts.
    if (static_cast<TestCamera*>(self)->m_options.ignoreRequire)
        g_signal_connect_after(client, "check-requirements", G_CALLBACK(acceptRequirements), nullptr);
}

gchar* TestCamera::acceptRequirements(GstRTSPClient*, GstRTSPContext*, gchar**, gpointer)
{
    return g_strdup(""); // nothing unsupported
}

void TestCamera::onPlayRequest(GstRTSPClient*, GstRTSPContext* context, gpointer)
{
    // A client joining a shared media that is already running gets a key
    // frame at once instead of waiting for the next periodic one.
    if (context && context->media)
        CameraStream::requestKeyFrame(context->media);
}
