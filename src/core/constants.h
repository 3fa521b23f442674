#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

// The program's shared vocabulary: fixed names and values that every subsystem uses instead of
// repeating them. The build year and date come from the executable and live in core/folders.h.
namespace mq::core {

// Product
inline constexpr std::string_view APP_NAME = "Mediqor";
inline constexpr std::string_view APP_SHORT_NAME = "MQ";
inline constexpr std::string_view APP_VERSION = "1.4.8";
inline constexpr std::string_view APP_TITLE = "Mediqor 1.4.8";

// Files and folders (names inside the user data folder unless said otherwise)
inline constexpr std::string_view SETTINGS_FILE = "mediqor_settings.json";
inline constexpr std::string_view MODULE_SOURCES_FILE = "module_sources.json";
inline constexpr std::string_view PEEKVIEW_INSTANCES_FILENAME = "peekview_instances.json";
inline constexpr std::string_view INBOX_DIRNAME = "inbox";
inline constexpr int INBOX_STALE_SECONDS = 60;
inline constexpr std::string_view DEBUG_LOG_DIRNAME = "logs";
inline constexpr std::uintmax_t _DEBUG_LOG_MAX_BYTES = 2097152;
inline constexpr std::string_view LANGUAGE_DIR_NAME = "languages";
inline constexpr std::string_view SINGLE_INSTANCE_MUTEX_NAME = "Global\\Mediqor_SingleInstance";
inline constexpr std::string_view SINGLE_INSTANCE_LOCKFILE = "mediqor.lock";

// Assets and their alternates, tried in this order by the asset lookup
inline constexpr std::string_view LOGO_PNG = "Mediqor_logo_pic.png";
inline constexpr std::string_view ALT_LOGO_PNG = "Mediqor_logo.png";
inline constexpr std::string_view ALT_LOGO_PNG_2 = "logo_pic.png";
inline constexpr std::string_view LOGO_ICO = "Mediqor_Logo.ico";
inline constexpr std::string_view ALT_LOGO_ICO = "MQX_Logo.ico";
inline constexpr std::string_view SPLASH_PNG = "Mediqor_Splashscreen.png";
inline constexpr std::string_view ALT_SPLASH_PNG = "Spalshscreen_pic.png";  // spelled so on disk
inline constexpr std::string_view ALT_SPLASH_PNG_2 = "Splashscreen_pic.png";

// Web endpoints: paths on the maker's raw-file host; the host itself is configurable
inline constexpr std::string_view DEFAULT_RAW_FILE_HOST = "https://raw.githubusercontent.com";
inline constexpr std::string_view APP_UPDATE_CHECK_PATH =
    "/Mediqor/mediqor-releases/master/latest.json";
inline constexpr std::string_view CHANGELOG_PATH =
    "/Mediqor/mediqor-website/master/app-changelog.txt";
inline constexpr std::string_view APP_UPDATE_CHECK_URL =
    "https://raw.githubusercontent.com/Mediqor/mediqor-releases/master/latest.json";
inline constexpr std::string_view CHANGELOG_URL =
    "https://raw.githubusercontent.com/Mediqor/mediqor-website/master/app-changelog.txt";
static_assert(APP_UPDATE_CHECK_URL.starts_with(DEFAULT_RAW_FILE_HOST) &&
              APP_UPDATE_CHECK_URL.ends_with(APP_UPDATE_CHECK_PATH));
static_assert(CHANGELOG_URL.starts_with(DEFAULT_RAW_FILE_HOST) &&
              CHANGELOG_URL.ends_with(CHANGELOG_PATH));

// Default tool paths: relative, with their Windows names; resolution maps them per platform
inline constexpr std::string_view DEFAULT_FFMPEG = "tools/ffmpeg/ffmpeg.exe";
inline constexpr std::string_view DEFAULT_FFPROBE = "tools/ffmpeg/ffprobe.exe";
inline constexpr std::string_view DEFAULT_FFPLAY = "tools/ffmpeg/ffplay.exe";
inline constexpr std::string_view DEFAULT_MEDIAINFO = "tools/mediainfo/MediaInfo.exe";
inline constexpr std::string_view DEFAULT_MAGIKA = "tools/magika/magika.exe";
inline constexpr std::string_view DEFAULT_VLC = "tools/vlc/vlc.exe";

// Check lengths and time limits, in seconds
inline constexpr int SHORT_TEST_SECONDS = 30;
inline constexpr int FFPROBE_NETWORK_MAX_SECONDS = 60;
inline constexpr int FFMPEG_TEARDOWN_GRACE_SECONDS = 45;

// Check levels, stages, run modes and busy states: core/domain.h

// Stored status words of a stage (shown to users only through texts)
inline constexpr std::string_view STATUS_NOT_RUN = "nicht geprüft";
inline constexpr std::string_view STATUS_OK = "ok";
inline constexpr std::string_view STATUS_WARN = "warnung";
inline constexpr std::string_view STATUS_ERROR = "fehler";
inline constexpr std::string_view STATUS_RUNNING = "läuft";
inline constexpr std::string_view STATUS_ABORTED = "abgebrochen";

// Languages: code and native name, in this order
inline constexpr std::string_view DEFAULT_LANGUAGE = "de";
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> SUPPORTED_LANGUAGES{{
    {"de", "Deutsch"},
    {"en", "English"},
    {"zh", "中文"},
}};

// Machine identity
inline constexpr std::string_view _MQ_ID_ALPHABET = "ACDEFGHJKLMNPQRTUVWXY3456789";
inline constexpr std::string_view _MQ_ID_SALT = "Mediqor-MQ-ID-salt-v1.0";
static_assert(_MQ_ID_ALPHABET.size() == 28);
static_assert(_MQ_ID_SALT.size() == 23);

// Windows process-creation flag that starts a console program without a console window
#ifdef _WIN32
inline constexpr std::uint32_t CREATE_NO_WINDOW = 0x08000000;
#else
inline constexpr std::uint32_t CREATE_NO_WINDOW = 0;
#endif

// File-dialog filter; the labels stay German in every language
struct FileFilter {
    std::string_view label;
    std::string_view patterns;
};
inline constexpr std::array<FileFilter, 2> VIDEO_EXTENSIONS{{
    {"Videodateien",
     "*.mp4 *.m4v *.mkv *.avi *.mov *.wmv *.flv *.f4v *.webm *.mpg *.mpeg *.m2v *.vob *.ts "
     "*.m2ts *.mts *.m2t *.tp *.trp *.3gp *.3g2 *.mod *.tod *.dv *.mxf *.ogv *.asf *.rm *.rmvb "
     "*.divx"},
#ifdef _WIN32
    {"Alle Dateien", "*.*"},
#else
    // Outside Windows "*.*" hides every file whose name has no dot.
    {"Alle Dateien", "*"},
#endif
}};

// Metadata-reader format names (lower case) that count as uncompressed video
inline constexpr std::array<std::string_view, 19> _MI_RAW_VIDEO_FORMATS{
    "y8",   "bgr",  "rgb",  "y16",  "yuv",  "abgr", "argb", "ayuv", "bgra", "i420",
    "nv12", "nv21", "rgba", "uyvy", "v210", "v308", "v408", "v410", "yuy2"};

// True when the format name, lower-cased, equals one of the raw video formats.
bool is_raw_video_format(std::string_view format_name);

}  // namespace mq::core
