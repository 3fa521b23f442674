/*
 * Produces preview pictures with ffmpeg on a worker and shows them as framed stills or a fading
 * slideshow. _trigger_preview copies all inputs into a job, generate_preview runs it without
 * touching the controller, and the result returns through a queue to _apply_preview_update. That
 * method drops results that are no longer current, fits and frames the pictures, then starts the
 * timers. fitted_ and framed_ run in parallel, with index_ naming the picture shown. The timer
 * callbacks use these lists too, so both timers are stopped before the lists are replaced.
 * Everything except the job itself belongs on the timers' thread.
 */
#include "ui/pages/preview.h"

#include <fmt/format.h>

#include <QCryptographicHash>
#include <QPainter>
#include <array>
#include <cmath>
#include <system_error>

#include "platform/process.h"
#include "platform/utf8_path.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/image_kit.h"
#include "ui/kit/theme.h"

namespace mq::ui {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Pixel limits of the picture without its frame, and the width of the white mat around it.
constexpr int TARGET_W = 200, TARGET_H = 127, MAT = 2;
// Each slide rests 2500 ms; a fade then takes 10 steps of 40 ms, about 0.4 s.
constexpr int SLIDE_MS = 2500, FADE_STEPS = 10, FADE_MS = 40;

// Accepts numbers stored as text, so "1920" gives 1920. Fractions are cut, 3.9 to 3, and std::stoi
// ignores trailing characters, so "12abc" gives 12. Text without a leading number, booleans and
// null give nullopt.
std::optional<int> json_int(const json& value) {
    if (value.is_number_integer()) return value.get<int>();
    if (value.is_number()) return static_cast<int>(value.get<double>());
    if (value.is_string()) {
        try {
            return std::stoi(value.get<std::string>());
        } catch (...) {
        }
    }
    return std::nullopt;
}

// Runs ffmpeg writing `target` through a temporary name; true when a non-empty file resulted.
bool run_to_file(std::vector<std::string> args, const fs::path& target, int timeout_ms) {
    fs::path part = target;
    // The temporary name keeps a .jpg ending, and the target appears only through the rename, so a
    // half-written picture never stands under the final name.
    part += ".part.jpg";
    std::error_code ec;
    fs::remove(part, ec);
    args.push_back(platform::path_to_utf8(part));
    platform::ProcessOptions options;
    const auto run = platform::Process::run(args, options, std::chrono::milliseconds(timeout_ms));
    // Success is judged by what is left on disk: the process ran, kept within its time limit and
    // wrote at least one byte.
    const bool made = run && !run->timed_out && fs::exists(part, ec) && fs::file_size(part, ec) > 0;
    if (made) fs::rename(part, target, ec);
    if (!made || ec) {
        fs::remove(part, ec);
        return false;
    }
    return true;
}

}  // namespace

// Returns the stream's own "index" field, which generate_preview puts into -map, not its position
// in the array. Only video streams whose attached_pic is 1 count, as embedded covers are marked
// that way. The first match decides, even if its index is unreadable and the result is nullopt.
std::optional<int> _find_poster_stream_index(const json& streams) {
    if (!streams.is_array()) return std::nullopt;
    for (const json& s : streams) {
        if (!s.is_object() || s.value("codec_type", "") != "video") continue;
        const auto d = s.find("disposition");
        if (d == s.end() || !d->is_object()) continue;
        const auto a = d->find("attached_pic");
        if (a != d->end() && json_int(*a) == 1) return json_int(s.value("index", json()));
    }
    return std::nullopt;
}

// Always two decimals with a dot, so 42.5 gives "42.50"; a decimal comma from the system locale
// would not be a valid -ss value.
std::string preview_seek_text(double seconds) {
    return fmt::format("{:.2f}", seconds);  // fmt ignores the C locale
}

// Hashes the path, not the contents, and keeps ten hex digits as a prefix for cache names. The
// same path therefore gives the same names, and a later run replaces the earlier pictures.
std::string preview_file_key(const std::string& path) {
    // Invalid bytes become U+FFFD before hashing.
    const QByteArray digest =
        QCryptographicHash::hash(to_qt(path).toUtf8(), QCryptographicHash::Md5).toHex();
    return digest.left(10).toStdString();
}

// Runs on the worker and reports failure by an empty paths list instead of an exception. File,
// request id and mode are filled in first, so even a failed result can be matched to its request.
core::msg::PreviewResult generate_preview(const PreviewJob& job) {
    core::msg::PreviewResult result;
    result.file = job.file;
    result.request_id = job.request_id;
    result.mode = core::from_word_or(job.mode, core::PreviewMode::automatic);
    try {
        fs::create_directories(job.cache_dir);
        const std::string key = preview_file_key(job.file);
        // The size comes from the first video stream and is read before the "standard" exit, so
        // the resolution is known even when no picture is made.
        if (job.streams.is_array())
            for (const json& s : job.streams)
                if (s.is_object() && s.value("codec_type", "") == "video") {
                    result.src_w = json_int(s.value("width", json()));
                    result.src_h = json_int(s.value("height", json()));
                    break;
                }
        if (job.mode == "standard") return result;
        const std::string input =
            platform::path_to_utf8(fs::absolute(platform::path_from_utf8(job.file)));
        // "auto" and "poster" try the embedded cover first. If there is none or extracting it
        // fails, paths stays empty and the frame branch below takes over. "slideshow" goes
        // straight to frames.
        if ((job.mode == "poster" || job.mode == "auto") && !job.streams.empty()) {
            if (const auto index = _find_poster_stream_index(job.streams)) {
                const fs::path out = job.cache_dir / (key + "_poster.jpg");
                if (run_to_file({job.ffmpeg, "-y", "-i", input, "-map", fmt::format("0:{}", *index),
                                 "-vframes", "1", "-f", "image2"},
                                out, job.poster_timeout_ms))
                    result.paths.push_back(platform::path_to_utf8(out));
            }
        }
        if (result.paths.empty()) {
            const bool slides = job.mode == "slideshow";
            const std::vector<double> fractions =
                slides ? std::vector<double>{0.10, 0.25, 0.45, 0.65, 0.85}
                       : std::vector<double>{0.40};
            for (std::size_t i = 0; i < fractions.size(); ++i) {
                // For 100 s, a slideshow seeks to 10, 25, 45, 65 and 85 s and a single picture to
                // 40 s. Without a usable duration the steps are 10 s apart from the start: 0, 10,
                // 20 and so on.
                const double seek = job.duration && *job.duration > 0
                                        ? *job.duration * fractions[i]
                                        : static_cast<double>(i) * 10.0;
                const fs::path out = job.cache_dir / fmt::format("{}_thumb{}.jpg", key, i);
                // A frame that fails is left out and the others still count. The filter first
                // stretches to square pixels, so 720x576 at 64:45 becomes 1024 wide, and then
                // scales to a width of 660 with an even height.
                if (run_to_file({job.ffmpeg, "-y", "-ss", preview_seek_text(seek), "-i", input,
                                 "-vframes", "1", "-q:v", "3", "-vf",
                                 "scale=iw*sar:ih,scale=660:-2,setsar=1", "-f", "image2"},
                                out, job.frame_timeout_ms))
                    result.paths.push_back(platform::path_to_utf8(out));
            }
        }
    } catch (...) {
        // Drops partial results, so the receiver sees a plain failure and shows the fallback.
        result.paths.clear();
        result.src_w.reset();
        result.src_h.reset();
    }
    return result;
}

// Returns the "width×height" text and a rough format name, both empty if either side is missing or
// not positive. 1920x800 is 2.4 and Cinemascope, 1920x1080 is 1.78 and 16:9, 640x480 is 1.33 and
// 4:3. From 0.7 to 1.2, a square picture for example, there is a text but no format name.
std::pair<std::optional<QString>, std::optional<QString>> _source_resolution_parts(
    std::optional<int> w, std::optional<int> h) {
    const int width = w.value_or(0), height = h.value_or(0);
    if (width <= 0 || height <= 0) return {};
    const QString text = QString("%1%2%3").arg(width).arg(QChar(0x00D7)).arg(height);
    const double ratio = static_cast<double>(width) / height;
    std::optional<QString> aspect;
    if (ratio > 2.3)
        aspect = "Cinemascope";
    else if (ratio > 1.95)
        aspect = "21:9";
    else if (ratio > 1.5)
        aspect = "16:9";
    else if (ratio > 1.2)
        aspect = "4:3";
    else if (ratio < 0.7)
        aspect = "Vertikal";
    return {text, aspect};
}

std::vector<BadgeItem> _compute_meta_badges(std::optional<int> w, std::optional<int> h) {
    std::vector<BadgeItem> items;
    const auto [text, aspect] = _source_resolution_parts(w, h);
    if (text) items.push_back({*text, false});
    if (aspect) items.push_back({*aspect, false});
    return items;
}

// Scales by the smaller of the two ratios, so the whole picture fits into 200x127 undistorted:
// 400x508 gets 0.25 and becomes 100x127. With enlarge, 100x50 grows to 200x100; without it, the
// size stays. Each side is at least 1 pixel, which keeps extremely narrow pictures valid.
QImage fit_preview_image(const QImage& image, bool enlarge) {
    if (image.isNull()) return {};
    double factor = std::min(static_cast<double>(TARGET_W) / image.width(),
                             static_cast<double>(TARGET_H) / image.height());
    if (!enlarge) factor = std::min(factor, 1.0);
    const QSize size(std::max(1, static_cast<int>(image.width() * factor)),
                     std::max(1, static_cast<int>(image.height() * factor)));
    if (size == image.size()) return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return lanczos_resize(image.convertToFormat(QImage::Format_ARGB32_Premultiplied), size);
}

// Adds three pixels per side, one grey and two white, so 100x127 becomes 106x133. A null picture
// stays null, and show then clears the preview.
QImage frame_preview_image(const QImage& fitted) {
    if (fitted.isNull()) return {};
    QImage framed(fitted.width() + 2 * (MAT + 1), fitted.height() + 2 * (MAT + 1),
                  QImage::Format_ARGB32_Premultiplied);
    framed.fill(QColor("#888888"));
    QPainter painter(&framed);
    painter.fillRect(1, 1, framed.width() - 2, framed.height() - 2, Qt::white);
    painter.drawImage(MAT + 1, MAT + 1, fitted);
    return framed;
}

PreviewController::PreviewController(Deps deps) : deps_(std::move(deps)) {
    // Both timers fire once and are restarted by cycle and fade_step, so a rest and a fade never
    // overlap.
    slideshow_timer_.setSingleShot(true);
    fade_timer_.setSingleShot(true);
    QObject::connect(&slideshow_timer_, &QTimer::timeout, [this] { cycle(); });
    QObject::connect(&fade_timer_, &QTimer::timeout, [this] { fade_step(); });
    outbox_->results = &deps_.results;
}

PreviewController::~PreviewController() {
    // Workers may outlive the controller. They push while holding this lock, so the destructor
    // waits for a push under way; later workers find null and discard their result.
    std::lock_guard lock(outbox_->lock);
    outbox_->results = nullptr;
}

void PreviewController::_trigger_preview(const core::msg::PreviewRequest& request) {
    const std::string mode = deps_.sources.preview_mode();
    const std::optional<std::string> ffmpeg = deps_.sources.ffmpeg();
    // Only "standard" gets by without ffmpeg, because it makes no pictures.
    if (!ffmpeg && mode != "standard") return;
    PreviewJob job;
    job.file = request.file;
    job.streams = request.streams.is_array() ? request.streams : json::array();
    job.duration = request.duration;
    job.ffmpeg = ffmpeg.value_or("");
    job.mode = mode;
    job.cache_dir = deps_.cache_dir;
    // A new id makes every earlier request stale; _apply_preview_update compares against it.
    job.request_id = ++request_id_;
    request_file_ = request.file;
    // The worker captures its job and the outbox, never the controller, which may be gone by the
    // time ffmpeg finishes.
    deps_.workers.start_preview_worker([job = std::move(job), outbox = outbox_] {
        core::msg::PreviewResult result = generate_preview(job);
        std::lock_guard lock(outbox->lock);
        if (outbox->results) outbox->results->push(core::msg::PreviewUpdate{std::move(result)});
    });
}

void PreviewController::_apply_preview_update(const core::msg::PreviewResult& result) {
    // Only the newest request of the file loaded now may change the preview.
    const std::string current = deps_.sources.current_file();
    if (result.request_id != request_id_ || result.file != request_file_ || result.file != current)
        return;
    std::vector<QImage> fitted;
    for (const std::string& path : result.paths) {
        const QImage image(to_qt(platform::path_from_utf8(path)));
        if (!image.isNull()) fitted.push_back(fit_preview_image(image, true));
    }
    // Comes before the lists change, since a pending timer would go on with indexes that belong to
    // the old pictures.
    stop_slideshow();
    fitted_ = fitted;
    framed_.clear();
    for (const QImage& image : fitted_) framed_.push_back(frame_preview_image(image));
    // Covers failed jobs, "standard" mode and files that could not be loaded as images.
    if (fitted_.empty()) {
        _apply_preview_fallback();
        return;
    }
    index_ = 0;
    show(framed_[0]);
    if (result.mode == core::PreviewMode::slideshow && fitted_.size() > 1) {
        caption_kind_ = CaptionKind::slideshow;
        caption_count_ = static_cast<int>(fitted_.size());
        slideshow_timer_.start(SLIDE_MS);
    } else {
        // The poster is recognised by its file name, so this text and the "_poster" suffix in
        // generate_preview must change together.
        caption_kind_ = result.paths.front().find("_poster") != std::string::npos
                            ? CaptionKind::poster
                            : CaptionKind::snapshot;
    }
    _apply_preview_caption_text();
}

void PreviewController::_clear_preview() {
    stop_slideshow();
    fitted_.clear();
    framed_.clear();
    _apply_preview_fallback();
}

// Loads the two fallback pictures of the current design and shows the fitting one at once. They
// are never enlarged, only shrunk if too big.
void PreviewController::_load_preview_fallbacks() {
    const std::string mode = normalize_design_mode(deps_.design.design_mode());
    const std::string suffix = mode == DESIGN_CLASSIC ? "win"
                               : mode == DESIGN_PLEX  ? "plex"
                                                      : "dark";
    const auto load = [&](const std::string& name) {
        return fit_preview_image(QImage(to_qt(deps_.sources.resource_path(name))), false);
    };
    fallback_poster_ = load("fallback_poster_" + suffix + ".png");
    fallback_bg_ = load("fallback_background_" + suffix + ".png");
    _apply_preview_image_only();
}

// Picks the poster or background picture by mode, or the other one if it failed to load. The
// visible caption is cleared but caption_kind_ is kept, so _apply_preview_caption_text can still
// restore it; _apply_preview_fallback resets that too.
void PreviewController::_apply_preview_image_only() {
    const bool poster = deps_.sources.preview_mode() == "poster";
    QImage chosen = poster ? fallback_poster_ : fallback_bg_;
    if (chosen.isNull()) chosen = poster ? fallback_bg_ : fallback_poster_;
    show(frame_preview_image(chosen));
    deps_.surface.set_preview_caption({});
}

void PreviewController::_apply_preview_fallback() {
    _apply_preview_image_only();
    caption_kind_ = CaptionKind::none;
    caption_count_ = 0;
}

// Builds the caption from the stored kind and count, so calling it again fetches the text anew
// without the result. With kind none it leaves the surface alone.
void PreviewController::_apply_preview_caption_text() {
    const auto caption = [this](std::string_view key, const core::TextParams& params = {}) {
        deps_.surface.set_preview_caption(to_qt(deps_.texts.tr(key, params)));
    };
    switch (caption_kind_) {
        case CaptionKind::none:
            return;
        case CaptionKind::slideshow:
            caption("preview_caption_slideshow", {{"count", std::to_string(caption_count_)}});
            return;
        case CaptionKind::poster:
            caption("preview_caption_poster");
            return;
        case CaptionKind::snapshot:
            caption("preview_caption_snapshot");
            return;
    }
}

// Frames the kept pictures again without running ffmpeg and starts over at the first one. A
// slideshow also drops a fade under way and gets a full rest before the next change.
void PreviewController::_refresh_preview_polaroid() {
    if (fitted_.empty()) {
        _apply_preview_image_only();
        return;
    }
    framed_.clear();
    for (const QImage& image : fitted_) framed_.push_back(frame_preview_image(image));
    index_ = 0;
    show(framed_[0]);
    if (framed_.size() > 1 && caption_kind_ == CaptionKind::slideshow) {
        fade_timer_.stop();
        slideshow_timer_.start(SLIDE_MS);
    }
}

void PreviewController::show(const QImage& framed) {
    deps_.surface.set_preview_photo(framed.isNull() ? QPixmap() : QPixmap::fromImage(framed));
}

void PreviewController::stop_slideshow() {
    slideshow_timer_.stop();
    fade_timer_.stop();
}

void PreviewController::cycle() {
    if (framed_.size() < 2) return;
    const int next = (index_ + 1) % static_cast<int>(framed_.size());
    // Only pictures of equal size are blended; a landscape frame followed by a portrait one
    // switches at once.
    if (framed_[index_].size() == framed_[next].size()) {
        fade_target_ = next;
        fade_step_ = 0;
        fade_step();
        return;
    }
    index_ = next;
    show(framed_[index_]);
    slideshow_timer_.start(SLIDE_MS);
}

void PreviewController::fade_step() {
    // A target beyond the list ends the fade without restarting a timer.
    if (fade_target_ >= static_cast<int>(framed_.size())) return;
    ++fade_step_;
    // Steps 1 to 10 pass fractions 0.1 to 1.0 to the blend. The eleventh call makes the target the
    // current picture and starts the next rest.
    if (fade_step_ <= FADE_STEPS) {
        show(blend_images(framed_[index_], framed_[fade_target_],
                          static_cast<double>(fade_step_) / FADE_STEPS));
        fade_timer_.start(FADE_MS);
        return;
    }
    index_ = fade_target_;
    show(framed_[index_]);
    slideshow_timer_.start(SLIDE_MS);
}

}  // namespace mq::ui
