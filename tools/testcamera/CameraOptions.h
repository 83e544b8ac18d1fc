#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The command line of the test camera.
//
//   testcamera [--port N] [--user U --password P] [--size WxH] [--fps N]
//              [--stream NAME=CODEC[,COLOR[,AUDIO]]]... [--backchannel NAME=G711]...
//              [--key-interval S] [--no-clock] [--numbered] [--disturbable] [--ignore-require]
//
// parse() needs GStreamer initialised: pattern names are checked against
// videotestsrc's own list.
class CameraOptions
{
public:
    enum class Codec { H264, H265 };
    enum class Audio { None, Aac, Pcma, Pcmu };

    struct Stream
    {
        std::string name;          // mounted at /name
        Codec codec = Codec::H264;
        bool solid = false;        // a solid colour rather than a pattern
        uint32_t color = 0;        // 0xRRGGBB when solid
        std::string pattern = "smpte"; // videotestsrc pattern nick when not solid
        bool fisheye = false;      // the fisheye picture (FisheyePicture) rather than a pattern
        Audio audio = Audio::Aac;
        // The ONVIF back channel the mount takes from clients: None, Pcma or Pcmu.
        Audio backchannel = Audio::None;
    };

    int port = 0;                  // 0: any free port
    std::string user;              // empty: no authentication
    std::string password;
    int width = 640;
    int height = 360;
    int fps = 25;
    int keyIntervalS = 1;          // seconds between the encoder's own key frames
    bool clock = true;
    bool numbered = false; // each picture carries its number (FrameNumbers)
    // The video passes a queue before its payloader, whose thread a network
    // stall holds and after which a delay's packet times count. It costs
    // every packet about 60 ms (measured with the video bench's floor
    // pipeline), so only cameras that are to be disturbed have it.
    bool disturbable = false;
    // Every "Require" of a client is taken (as by cameras that do not look at
    // it): a back channel request to a mount without one gets its ordinary
    // description instead of 551 Option not supported.
    bool ignoreRequire = false;
    std::vector<Stream> streams;

    // Fills the options from argv; false with a message in *error otherwise.
    bool parse(int argc, char* argv[], std::string* error);

    static const char* usage();
    // "RRGGBB" (six hex digits) to 0xRRGGBB.
    static bool parseColor(const std::string& text, uint32_t* color);
    static bool isValidStreamName(const std::string& name);

private:
    bool parseStream(const std::string& text, std::string* error);
    bool parseBackchannel(const std::string& text, std::string* error);
};
