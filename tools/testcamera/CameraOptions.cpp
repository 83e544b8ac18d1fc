/*
 * Turns testcamera's command line into the CameraOptions fields. parse walks argv once, taking
 * each option's value through a small lambda and handing --stream text to parseStream and
 * --backchannel text to parseBackchannel; both report problems through the error string.
 * parseStream appends to streams only after every field checks out, and parseBackchannel edits a
 * stream already in that list, so a --backchannel must follow the --stream it names. After the
 * loop, parse checks that user and password came together and fills in two default streams when
 * none were given.
 */
#include "CameraOptions.h"

#include <gst/gst.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Uses base-10 strtol, with errno catching overflow and *end catching trailing text. "8080" in
// 0..65535 passes, while "80a" and "70000" fail, and value is left untouched on failure.
bool parseInt(const std::string& text, long low, long high, int* value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// Keeps empty fields and always returns at least one element: "h264,,none" gives
// {"h264","","none"} and "" gives {""}, which lets parseStream read fields[0] without a size
// check.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// Whether videotestsrc knows a pattern of that nick (or full enum name).
bool isVideoTestPattern(const std::string& name)
{
    // Pattern names come from videotestsrc's own "pattern" enum, so the accepted set follows the
    // installed GStreamer; if the element cannot be made, every name is rejected.
    GstElement* source = gst_element_factory_make("videotestsrc", nullptr);
    if (!source)
        return false;
    bool known = false;
    GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(source), "pattern");
    if (property && G_IS_PARAM_SPEC_ENUM(property)) {
        GEnumClass* values = G_PARAM_SPEC_ENUM(property)->enum_class;
        known = g_enum_get_value_by_nick(values, name.c_str()) || g_enum_get_value_by_name(values, name.c_str());
    }
    gst_object_unref(source);
    return known;
}

} // namespace

const char* CameraOptions::usage()
{
    return "usage: testcamera [--port N] [--user U --password P] [--size WxH] [--fps N] [--key-interval S]\n"
           "                  [--stream NAME=CODEC[,COLOR[,AUDIO]]]... [--no-clock]\n"
           "  --port N        port on 127.0.0.1; 0 (default) picks a free one\n"
           "  --user U, --password P\n"
           "                  require RTSP digest authentication on every mount\n"
           "  --size WxH      picture size (default 640x360)\n"
           "  --fps N         frame rate (default 25)\n"
           "  --key-interval S\n"
           "                  seconds between the encoder's own key frames (default 1); a\n"
           "                  client's RTCP PLI/FIR brings one at once\n"
           "  --stream NAME=CODEC[,COLOR[,AUDIO]]\n"
           "                  mount /NAME; CODEC h264 or h265; COLOR RRGGBB (solid) or a\n"
           "                  videotestsrc pattern name (default smpte), or fisheye (a ceiling\n"
           "                  fisheye lens's picture of coloured sectors); AUDIO aac (default),\n"
           "                  pcma, pcmu or none. Default: /h264 and /h265, smpte, aac\n"
           "  --backchannel NAME=G711\n"
           "                  stream NAME takes sound from clients over the ONVIF back\n"
           "                  channel, G711 pcmu or pcma\n"
           "  --no-clock      no clock overlay\n"
           "  --numbered      each picture carries its number (eight blocks along its\n"
           "                  bottom edge); the mount counts the pictures it sent\n"
           "  --disturbable   the video can be delayed and stalled (net delay, net stall):\n"
           "                  a queue before its payloader, about 60 ms more latency\n"
           "  --ignore-require\n"
           "                  take every Require header of clients, as cameras that do not\n"
           "                  look at it (no 551 Option not supported)\n"
           "stdin commands: color NAME RRGGBB [lose] | net NAME [delay MS JITTER | loss PERCENT |\n"
           "                stall MS | lose | clear] | backchannel NAME | frames NAME | drop | restore | quit\n";
}

// Needs exactly six hex digits in either case, each shifting the value four bits: "FF8000" becomes
// 0xFF8000, with red in bits 16 to 23. color is set only on success.
bool CameraOptions::parseColor(const std::string& text, uint32_t* color)
{
    if (text.size() != 6)
        return false;
    uint32_t value = 0;
    for (char c : text) {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
    }
    *color = value;
    return true;
}

// Allows only letters, digits, '_', '-' and '.', since the name becomes the mount path /NAME.
bool CameraOptions::isValidStreamName(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
            || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

bool CameraOptions::parseStream(const std::string& text, std::string* error)
{
    const std::string::size_type eq = text.find('=');
    if (eq == std::string::npos) {
        *error = "--stream wants NAME=CODEC[,COLOR[,AUDIO]], got '" + text + "'";
        return false;
    }
    Stream stream;
    stream.name = text.substr(0, eq);
    if (!isValidStreamName(stream.name)) {
        *error = "bad stream name '" + stream.name + "' (letters, digits, '_', '-', '.')";
        return false;
    }
    // Only streams already parsed are compared, so a repeated name fails at its second --stream.
    for (const Stream& other : streams) {
        if (other.name == stream.name) {
            *error = "stream '" + stream.name + "' given twice";
            return false;
        }
    }
    // Everything after the first '=' is split, so "cam=h265,00FF00,pcma" gives codec H265, solid
    // 0x00FF00 and PCMA audio, while a fourth field is rejected.
    const std::vector<std::string> fields = split(text.substr(eq + 1), ',');
    if (fields.size() > 3) {
        *error = "too many fields in --stream " + text;
        return false;
    }
    if (fields[0] == "h264") {
        stream.codec = Codec::H264;
    } else if (fields[0] == "h265") {
        stream.codec = Codec::H265;
    } else {
        *error = "codec '" + fields[0] + "' of stream " + stream.name + " is not h264 or h265";
        return false;
    }
    // A missing or empty colour field keeps the Stream's own defaults. Six hex digits are tried
    // first, then the fisheye keyword, then videotestsrc pattern names.
    if (fields.size() > 1 && !fields[1].empty()) {
        uint32_t color = 0;
        if (parseColor(fields[1], &color)) {
            stream.solid = true;
            stream.color = color;
        } else if (fields[1] == "fisheye") {
            stream.fisheye = true;
            stream.pattern = "black"; // under the fisheye picture, which replaces each frame
        } else if (isVideoTestPattern(fields[1])) {
            stream.pattern = fields[1];
        } else {
            *error = "colour '" + fields[1] + "' of stream " + stream.name
                + " is neither RRGGBB nor a videotestsrc pattern";
            return false;
        }
    }
    // As with colour, a missing or empty field, as in "h264,smpte,", leaves the Stream's default
    // audio.
    if (fields.size() > 2 && !fields[2].empty()) {
        const std::string& audio = fields[2];
        if (audio == "aac")
            stream.audio = Audio::Aac;
        else if (audio == "pcma")
            stream.audio = Audio::Pcma;
        else if (audio == "pcmu")
            stream.audio = Audio::Pcmu;
        else if (audio == "none")
            stream.audio = Audio::None;
        else {
            *error = "audio '" + audio + "' of stream " + stream.name + " is not aac, pcma, pcmu or none";
            return false;
        }
    }
    // Reached only after every check, so a rejected --stream leaves streams as it was.
    streams.push_back(stream);
    return true;
}

bool CameraOptions::parseBackchannel(const std::string& text, std::string* error)
{
    const std::string::size_type eq = text.find('=');
    const std::string name = text.substr(0, eq);
    // Without '=' the codec is empty and fails the check below.
    const std::string codec = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    if (codec != "pcmu" && codec != "pcma") {
        *error = "--backchannel wants NAME=pcmu or NAME=pcma, got '" + text + "'";
        return false;
    }
    // The first stream with that name is changed. A stream given later on the command line is not
    // yet in the list, so it cannot match.
    for (Stream& stream : streams) {
        if (stream.name == name) {
            stream.backchannel = codec == "pcmu" ? Audio::Pcmu : Audio::Pcma;
            return true;
        }
    }
    *error = "--backchannel names no --stream before it: '" + name + "'";
    return false;
}

bool CameraOptions::parse(int argc, char* argv[], std::string* error)
{
    bool passwordGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // On success this moves i past the value, so the loop's ++i lands on the next option; an
        // option at the end of argv with no value fails.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--port") {
            if (!value(&v))
                return false;
            // 0 is accepted; the usage text says it picks a free port.
            if (!parseInt(v, 0, 65535, &port)) {
                *error = "bad port '" + v + "'";
                return false;
            }
        } else if (arg == "--user") {
            if (!value(&user))
                return false;
            if (user.empty() || user.find(':') != std::string::npos) {
                *error = "bad user name '" + user + "'";
                return false;
            }
        } else if (arg == "--password") {
            if (!value(&password))
                return false;
            passwordGiven = true;
        } else if (arg == "--size") {
            if (!value(&v))
                return false;
            // Splits at the first 'x', so "640x360" gives 640 by 360. Both must be even and within
            // 16..4096, so "641x360" and "8x8" fail.
            const std::string::size_type x = v.find('x');
            if (x == std::string::npos || !parseInt(v.substr(0, x), 16, 4096, &width)
                || !parseInt(v.substr(x + 1), 16, 4096, &height) || width % 2 || height % 2) {
                *error = "bad size '" + v + "' (WxH, even numbers from 16 to 4096)";
                return false;
            }
        } else if (arg == "--fps") {
            if (!value(&v))
                return false;
            if (!parseInt(v, 1, 120, &fps)) {
                *error = "bad frame rate '" + v + "' (1 to 120)";
                return false;
            }
        } else if (arg == "--key-interval") {
            if (!value(&v))
                return false;
            if (!parseInt(v, 1, 3600, &keyIntervalS)) {
                *error = "bad key-frame interval '" + v + "' (1 to 3600 seconds)";
                return false;
            }
        } else if (arg == "--stream") {
            if (!value(&v) || !parseStream(v, error))
                return false;
        } else if (arg == "--backchannel") {
            if (!value(&v) || !parseBackchannel(v, error))
                return false;
        } else if (arg == "--no-clock") {
            clock = false;
        } else if (arg == "--numbered") {
            numbered = true;
        } else if (arg == "--disturbable") {
            disturbable = true;
        } else if (arg == "--ignore-require") {
            ignoreRequire = true;
        } else if (arg == "--help" || arg == "-h") {
            *error = "";
            return false;
        } else {
            *error = "unknown argument '" + arg + "'";
            return false;
        }
    }
    // True when a user came without a password or a password without a user; an empty password
    // still counts as given.
    if (user.empty() == passwordGiven) {
        *error = "--user and --password go together";
        return false;
    }
    // Defaults apply only when no --stream appeared. The mounts /h264 and /h265 keep every other
    // Stream default.
    if (streams.empty()) {
        Stream h264;
        h264.name = "h264";
        h264.codec = Codec::H264;
        Stream h265;
        h265.name = "h265";
        h265.codec = Codec::H265;
        streams = {h264, h265};
    }
    return true;
}
