#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message_queue.h"
#include "core/text_source.h"
#include "core/worker_message.h"
#include "ui/kit/design_source.h"
#include "ui/pages/badges.h"

namespace mq::ui {

// One preview job: what the worker thread needs, all by value.
struct PreviewJob {
    std::string file;
    nlohmann::ordered_json streams = nlohmann::ordered_json::array();
    std::optional<double> duration;
    std::string ffmpeg;
    std::string mode = "auto";
    std::filesystem::path cache_dir;
    std::uint64_t request_id = 0;
    int poster_timeout_ms = 15000;
    int frame_timeout_ms = 20000;
};

// The stream index of embedded cover art (a video stream marked attached_pic), or nothing.
std::optional<int> _find_poster_stream_index(const nlohmann::ordered_json& streams);
// Seek time with two decimals and a decimal point in every locale.
std::string preview_seek_text(double seconds);
// The first ten hex digits of the MD5 of the path: the cache file prefix.
std::string preview_file_key(const std::string& path);
// `_generate_preview_worker`: runs ffmpeg (cover art, else frames) and returns the result; never
// throws. Each picture is written under a temporary name and renamed once complete.
core::msg::PreviewResult generate_preview(const PreviewJob& job);

// Resolution text ("1920×1080") and aspect label of a source size.
std::pair<std::optional<QString>, std::optional<QString>> _source_resolution_parts(
    std::optional<int> w, std::optional<int> h);
std::vector<BadgeItem> _compute_meta_badges(std::optional<int> w, std::optional<int> h);

// A picture fitted into 200 × 127 (enlarged too) or shrunk only (fallbacks), and framed with a
// 2 px white mat and a 1 px #888888 line.
QImage fit_preview_image(const QImage& image, bool enlarge);
QImage frame_preview_image(const QImage& fitted);

// Where the preview shows: the overview's picture and caption. GUI thread only.
class PreviewSurface {
public:
    virtual ~PreviewSurface() = default;
    virtual void set_preview_photo(const QPixmap& photo) = 0;
    virtual void set_preview_caption(const QString& text) = 0;
};

// What a preview is made from. GUI thread only.
class PreviewSources {
public:
    virtual ~PreviewSources() = default;
    virtual std::string preview_mode() = 0;           // the setting's word ("auto", "poster", ...)
    virtual std::string current_file() = 0;           // the file loaded now
    virtual std::optional<std::string> ffmpeg() = 0;  // the resolved ffmpeg, or nothing
    virtual std::filesystem::path resource_path(std::string_view name) = 0;
};

// Starts the preview's jobs off the GUI thread.
class PreviewWorkers {
public:
    virtual ~PreviewWorkers() = default;
    // Runs `work` on a worker thread named "PreviewWorker"; a start that fails is logged and
    // the job dropped.
    virtual void start_preview_worker(std::function<void()> work) = 0;
};

// The preview of the overview: fallbacks, shown pictures, slideshow with crossfade, caption.
// Its state outlives window rebuilds; it shows through the surface it is given.
class PreviewController {
public:
    enum class CaptionKind { none, slideshow, poster, snapshot };
    // What the preview uses; all must outlive it.
    struct Deps {
        const core::TextSource& texts;
        const DesignSource& design;
        PreviewSurface& surface;
        PreviewSources& sources;
        PreviewWorkers& workers;
        // A job's result is pushed here as `preview_update`, on the worker thread.
        core::MessageQueue<core::WorkerMessage>& results;
        std::filesystem::path cache_dir;
    };

    explicit PreviewController(Deps deps);
    // A job still running afterwards posts nothing.
    ~PreviewController();

    void _trigger_preview(const core::msg::PreviewRequest& request);
    void _apply_preview_update(const core::msg::PreviewResult& result);
    void _clear_preview();
    void _load_preview_fallbacks();
    void _apply_preview_fallback();
    void _apply_preview_image_only();
    void _apply_preview_caption_text();
    void _refresh_preview_polaroid();

    std::uint64_t last_request_id() const { return request_id_; }
    CaptionKind caption_kind() const { return caption_kind_; }
    int shown_count() const { return static_cast<int>(fitted_.size()); }
    bool slideshow_running() const { return slideshow_timer_.isActive() || fade_timer_.isActive(); }
    int slideshow_index() const { return index_; }

private:
    void show(const QImage& framed);
    void start_slideshow();
    void stop_slideshow();
    void cycle();
    void fade_step();

    struct Outbox {
        std::mutex lock;
        core::MessageQueue<core::WorkerMessage>* results = nullptr;  // none once the preview went
    };
    Deps deps_;
    std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>();
    std::uint64_t request_id_ = 0;
    std::string request_file_;
    QImage fallback_poster_, fallback_bg_;  // unframed
    std::vector<QImage> fitted_, framed_;
    int index_ = 0;
    CaptionKind caption_kind_ = CaptionKind::none;
    int caption_count_ = 0;
    QTimer slideshow_timer_, fade_timer_;
    int fade_step_ = 0;
    int fade_target_ = 0;
};

}  // namespace mq::ui
