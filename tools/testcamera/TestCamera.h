#pragma once

#include "CameraOptions.h"
#include "CameraStream.h"

#include <gst/rtsp-server/rtsp-server.h>

#include <memory>
#include <string>
#include <vector>

// The RTSP server of the test camera: listens on 127.0.0.1 only, one shared
// mount per stream, optional digest authentication, ONVIF back channels, and
// the control commands a test drives it with (colour switch, what a back
// channel received, drop, restore). Runs on the default
// GLib main context; commands are called from that context.
class TestCamera
{
public:
    explicit TestCamera(const CameraOptions& options);
    ~TestCamera();
    TestCamera(const TestCamera&) = delete;
    TestCamera& operator=(const TestCamera&) = delete;

    // Builds the mounts and starts listening; false with a message otherwise.
    bool start(std::string* error);
    // The port bound, known after start().
    int port() const { return m_port; }

    // Runs one control command line and returns its reply line ("OK ..." or
    // "ERR ..."); sets *quit for "quit".
    std::string command(const std::string& line, bool* quit);

    // The camera goes away: the listening socket is closed, every client
    // connection is closed and every session ends.
    void drop();
    // Listens again on the same port with the same mounts.
    bool restore(std::string* error);

private:
    // The "net" command: what a mount's network does to its video.
    std::string network(const std::vector<std::string>& words, const std::string& normalised);
    bool listen(std::string* error);
    void closeListener();
    static void onClientConnected(GstRTSPServer* server, GstRTSPClient* client, gpointer self);
    static void onPlayRequest(GstRTSPClient* client, GstRTSPContext* context, gpointer self);
    static gchar* acceptRequirements(GstRTSPClient* client, GstRTSPContext* context, gchar** required, gpointer);

    CameraOptions m_options;
    GstRTSPServer* m_server = nullptr;
    std::vector<std::unique_ptr<CameraStream>> m_streams;
    GSocket* m_socket = nullptr;
    GSource* m_source = nullptr;
    int m_port = 0;
};
