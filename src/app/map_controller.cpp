/*
 * Builds the map record of the file in the field, draws it in the map tab and turns it into a PDF
 * that is shown or saved. A record comes from the cached pre-check; when its bit rate is still
 * pending, measure_then() starts one worker whose result reaches later records through the shared
 * bit-rate cache. The worker posts measured() back to the GUI thread, which redraws the tab or
 * repeats the waiting show or save action. The waiting requests are plain members without a lock,
 * so they may be touched on the GUI thread only.
 */
#include "app/map_controller.h"

#include <QDesktopServices>
#include <QUrl>
#include <ctime>
#include <utility>

#include "core/app_log.h"
#include "core/constants.h"
#include "core/folders.h"
#include "core/gui_dispatcher.h"
#include "core/local_time.h"
#include "core/settings.h"
#include "core/text_util.h"
#include "core/window_facts.h"
#include "engine/map_analysis.h"
#include "engine/precheck_cache.h"
#include "engine/tool_runner.h"
#include "platform/file_name_fit.h"
#include "platform/private_folder.h"
#include "platform/utf8_path.h"
#include "qtbridge/qt_text.h"
#include "reports/map_fonts.h"
#include "reports/map_pdf.h"
#include "ui/cards/result_cards.h"
#include "ui/cards/text_viewer.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/theme.h"
#include "ui/main_window/main_window.h"
#include "ui/map/map_tab.h"

namespace mq::app {

namespace fs = std::filesystem;

namespace {

// The stamp needs 15 characters and a terminator, well within the 32 bytes; strftime returns 0 on
// failure, which gives an empty text. It resolves to whole seconds, so two calls within one second
// give the same stamp.
std::string stamp_now() {
    const std::tm tm = core::local_tm(std::chrono::system_clock::now());
    char buf[32];
    return std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm) ? buf : "";
}

// The output stem and ".pdf" within the file system's name limit: the video's name gives way,
// the "_MAP_" stamp and file ID after it stay.
std::string suggested_name(const std::string& stem, std::size_t limit) {
    // The last marker is taken, since the video's own name may contain one: "A_MAP_B_MAP_12"
    // splits into "A_MAP_B", which may be shortened, and "_MAP_12.pdf", which is kept.
    const size_t suffix = stem.rfind("_MAP_");
    if (suffix == std::string::npos) return platform::fit_file_name(stem, ".pdf", limit);
    return platform::fit_file_name(std::string_view(stem).substr(0, suffix),
                                   stem.substr(suffix) + ".pdf", limit);
}

}  // namespace

// fromLocalFile treats the text as a path, so a character such as "#" in a file name is not read
// as part of a URL.
bool DesktopFileOpener::open_file(const fs::path& file) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(to_qt(file)));
}

// d_ is declared before tab_ and so is initialized first; the tab's construction relies on this
// for the texts.
MapController::MapController(Deps deps)
    : d_(std::move(deps)), tab_(std::make_unique<ui::MapTab>(d_.texts, *this)) {}

// The flag is cleared first, so a hand-over already posted does nothing. The wait ends after two
// seconds even if the worker is still running, which is why the worker holds its own copies and
// shared pointers.
MapController::~MapController() {
    *alive_ = false;
    if (measuring_.running()) measuring_.wait_for(std::chrono::seconds(2));
}

void MapController::build_tab(QWidget* page) {
    if (page) tab_->_build_map_tab(page);
}

// The name is trimmed here, and all comparisons with waiting files use this form.
std::string MapController::current_file() const {
    return core::trimmed(d_.facts.read().selected_file);
}

std::string MapController::tr(std::string_view key, const core::TextParams& params) const {
    return d_.texts.tr(key, params);
}

fs::path MapController::resource_path(std::string_view name) const {
    return core::_resource_path(name, core::get_resource_dir(), d_.user_data_dir);
}

std::shared_ptr<const engine::PrecheckResult> MapController::cached_for(
    const std::string& file) const {
    return file.empty() ? nullptr : d_.precheck_cache.result_for(file);
}

// Passing no prober keeps the packet pass off the calling thread. Without a cached pre-check the
// result is an empty record that is not pending, so callers start no measurement for it.
MapController::Record MapController::build_for(const std::string& file) const {
    const auto precheck = cached_for(file);
    if (!precheck) return {};
    const engine::MapAnalysis m = d_.sources.build_map_analysis(precheck.get(), file, std::nullopt);
    return {m.record, m.bitrate_pending};
}

// Notes the request first and only then looks whether a pass is running, so a request made during
// a pass is not lost. One redraw and one action can wait at a time, each with its own file, and
// they may name different files.
void MapController::measure_then(const std::string& file, AfterMeasuring after,
                                 std::function<void()> action) {
    if (after == AfterMeasuring::Redraw) redraw_file_ = file;
    if (after == AfterMeasuring::Action) {
        // A later click replaces an earlier one still waiting: one dialog, for the last request.
        action_after_measuring_ = std::move(action);
        action_file_ = file;
    }
    if (measure_active_) return;  // the running pass hands over when it is done
    auto precheck = cached_for(file);
    const std::string prober = d_.sources.resolved_prober();
    measuring_file_ = file;
    if (!precheck || prober.empty()) {
        // Nothing can measure: the tab keeps what it shows, an action goes ahead with the
        // record as it is.
        redraw_file_.clear();
        // Called directly, with measuring_file_ already set to this file, so a waiting action for
        // it runs at once instead of asking for another measurement.
        measured();
        return;
    }
    // The cache is shared with the worker, so it stays valid there even if the controller goes
    // first.
    auto cache = d_.sources.map_bitrates();
    auto runner = std::make_shared<engine::DirectToolRunner>();
    std::weak_ptr<bool> alive = alive_;
    core::GuiDispatcher* gui = &d_.gui;
    measure_active_ = true;
    measuring_ = d_.workers.start_worker(
        [this, precheck, file, prober, cache, runner, alive, gui] {
            engine::MapAnalysisContext context;
            context.prober = prober;
            context.runner = runner.get();
            context.bitrates = cache.get();
            // The record built by the worker is thrown away, so its ID can be empty. What counts
            // is the bit rate that this run, unlike those on the GUI thread, can measure with a
            // prober and leave in the cache.
            context.mq_id = [] { return std::string(); };
            engine::build_map_analysis(precheck.get(), file, context);
            if (alive.expired()) return;
            // The flag is looked at again inside the posted call, because the controller may be
            // destroyed between posting and running.
            gui->post_to_gui([this, alive] {
                if (const auto flag = alive.lock(); flag && *flag) measured();
            });
        },
        "MapBitrateWorker", "MAP-Bitrate");
}

// Takes all waiting state out of the members before acting on it, because the redraw and the
// action below can call measure_then(), which writes the same members.
void MapController::measured() {
    measure_active_ = false;
    const std::string done = std::exchange(measuring_file_, {});
    const std::string redraw = std::exchange(redraw_file_, {});
    std::function<void()> action = std::exchange(action_after_measuring_, {});
    const std::string action_file = std::exchange(action_file_, {});
    // A request made for another file while this one was measured waits for that file's pass.
    if (!redraw.empty() && redraw == current_file()) {
        // If A was measured while a redraw for B came in, done is A and redraw is B: B gets a pass
        // of its own, provided it is still in the field.
        if (redraw == done)
            tab_->_set_map_data(build_for(redraw).record);
        else
            measure_then(redraw, AfterMeasuring::Redraw);
    }
    // A click for a file that has left the field since is not run for the one now in it.
    if (!action || action_file != current_file()) return;
    // When the redraw above has just started a pass for the same file, measure_then() finds it
    // active and only stores the action, so one pass serves both.
    if (action_file == done)
        action();
    else
        measure_then(action_file, AfterMeasuring::Action, std::move(action));
}

// Returns the record even while its bit rate is pending; the caller can show it at once and the
// redraw follows.
std::optional<MapController::json> MapController::record_for_current_file() {
    const std::string file = current_file();
    if (!cached_for(file)) return std::nullopt;
    const Record r = build_for(file);
    if (r.pending) measure_then(file, AfterMeasuring::Redraw);
    return r.record;
}

// Draws whatever there is, the empty record included, before any measurement starts, so the tab
// does not wait for the worker.
void MapController::refresh() {
    const std::string file = current_file();
    const Record r = build_for(file);
    tab_->_set_map_data(r.record);
    if (r.pending) measure_then(file, AfterMeasuring::Redraw);
}

void MapController::clear() {
    tab_->_set_map_data(json::object());
}

std::optional<fs::path> MapController::_map_font_dir() const {
    return reports::_map_font_dir([this](std::string_view name) { return resource_path(name); });
}

std::optional<fs::path> MapController::_map_logo_path() const {
    try {
        return resource_path("Mediqor_logo.png");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The same font search decides here whether the document may use Unicode text and later which
// fonts the PDF gets; the two must agree.
reports::MapDocument MapController::build_map_document(const json& record) const {
    reports::MapDocumentInputs in;
    in.language = d_.texts.language();
    in.unicode_ok = reports::find_cjk_pair(_map_font_dir()).has_value();
    {
        // The lock covers only the copying of the four card states; the document is built after
        // its release.
        std::lock_guard lock(d_.state_lock);
        const ui::ResultCardState& s = d_.cards.state();
        in.precheck_status = s.precheck.status;
        in.integrity_status = s.integrity.status;
        in.full_status = s.full.status;
        in.diagnostic_status = s.diagnostic.status;
    }
    if (auto severity = d_.sources.last_diagnostic_severity())
        in.diagnostic_severity = std::move(*severity);
    in.version = std::string(core::APP_VERSION);
    in.build_year = core::app_build_year();
    in.no_data = tr("no_data");
    return reports::build_map_document(record, in);
}

// Nothing is returned in three cases: no file and no record, each with a message to the user, and
// a measurement under way, which is silent because the action will come back by itself.
std::optional<std::pair<reports::MapDocument, std::string>> MapController::_map_collect(
    std::function<void()> retry) {
    const QString title = to_qt(std::string(core::APP_TITLE));
    const std::string file = current_file();
    if (file.empty()) {
        d_.dialogs.show_info(&d_.window, title, to_qt(tr("please_select_video_first")));
        return std::nullopt;
    }
    const Record r = build_for(file);
    if (r.record.empty()) {
        d_.dialogs.show_info(&d_.window, title, to_qt(tr("map_data_missing")));
        return std::nullopt;
    }
    // An empty retry ends the cycle: show_map(true) passes show_map(false) along, and that second
    // run passes none, so a record still pending is used instead of being measured again.
    if (r.pending && retry) {
        // The bit rate is measured on a worker first; the action runs again when it is known.
        // Measured once, a record still pending (the file changed meanwhile) goes as it is.
        measure_then(file, AfterMeasuring::Action, std::move(retry));
        return std::nullopt;
    }
    // A missing key and an empty stem both lead to the name "MAP".
    const std::string stem = r.record.value("output_stem", "");
    return std::make_pair(build_map_document(r.record), stem.empty() ? "MAP" : stem);
}

void MapController::pdf_error(const std::string& message) {
    d_.dialogs.show_error(&d_.window, to_qt(std::string(core::APP_TITLE)),
                          to_qt("PDF-Fehler:\n" + message));
}

void MapController::map_anzeigen() {
    show_map(true);
}

void MapController::map_speichern() {
    save_map(true);
}

// The parameter tells a click (true) from the repeat after a measurement (false). Failures inside
// the try block end in one error dialog, and set_last_action() closes the action that
// begin_action() opened in either case.
void MapController::show_map(bool may_measure) {
    auto collected =
        _map_collect(may_measure ? [this] { show_map(false); } : std::function<void()>());
    if (!collected) return;
    d_.app_log.begin_action();
    try {
        const fs::path root = temp_root_ ? *temp_root_ : fs::temp_directory_path();
        const auto folder = platform::own_private_folder(root, "Mediqor");
        // The folder's error is turned into an exception, so it takes the same way to the user as
        // a failed rendering.
        if (!folder) throw std::runtime_error(folder.error().message);
        const fs::path out = *folder / ("MAP_" + stamp_now() + ".pdf");
        reports::MapPdfOptions options;
        options.logo = _map_logo_path();
        options.fonts = reports::find_cjk_pair(_map_font_dir());
        reports::_render_map_pdf(collected->first, out, options);
        d_.app_log.log(tr("map_pdf_created_log"));
        // Showing the sheet is the purpose here, so an opener that returns false is reported as an
        // error, with the file's path as its message.
        if (!d_.opener.open_file(out)) throw std::runtime_error(platform::path_to_utf8(out));
    } catch (const std::exception& e) {
        pdf_error(e.what());
    }
    d_.app_log.set_last_action();
}

// The file is chosen before begin_action(), so a cancelled dialog starts no action in the log.
void MapController::save_map(bool may_measure) {
    auto collected =
        _map_collect(may_measure ? [this] { save_map(false); } : std::function<void()>());
    if (!collected) return;
    const std::string file = current_file();
    std::error_code ec;
    const fs::path folder = platform::path_from_utf8(file).parent_path();
    // The video's folder is suggested only if it exists; otherwise the start path is empty and the
    // suggestion is a bare file name. The error code keeps an unreachable folder from throwing.
    const fs::path start = !folder.empty() && fs::is_directory(folder, ec) ? folder : fs::path();
    const fs::path suggested = start / platform::path_from_utf8(suggested_name(
                                           collected->second, platform::file_name_limit(start)));
    QString chosen = d_.dialogs.choose_save_file(&d_.window, to_qt(tr("map_save_dialog_title")),
                                                 to_qt(suggested), QStringLiteral("PDF (*.pdf)"));
    if (chosen.isEmpty()) return;
    // The check ignores case: "map.PDF" stays as it is, while "map.txt" becomes "map.txt.pdf".
    if (!chosen.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) chosen += ".pdf";
    const fs::path target = to_path(chosen);
    d_.app_log.begin_action();
    try {
        reports::MapPdfOptions options;
        options.logo = _map_logo_path();
        options.fonts = reports::find_cjk_pair(_map_font_dir());
        reports::_render_map_pdf(collected->first, target, options);
        d_.app_log.log(tr("map_pdf_stored_log", {{"path", platform::path_to_utf8(target)}}));
        // The sheet is already stored at this point, so the result of opening it is not treated as
        // a failure of the save.
        try {
            d_.opener.open_file(target);
        } catch (const std::exception&) {
        }
    } catch (const std::exception& e) {
        pdf_error(e.what());
    }
    d_.app_log.set_last_action();
}

// The legend is put together at each call through tr(), so it follows the current language, and it
// needs neither a file nor a record.
void MapController::show_legend_window() {
    ui::TextViewerOptions options;
    options.size = QSize(800, 620);
    options.minimum = QSize(560, 400);
    options.show_scrollbar = true;
    options.zebra = false;
    options.design_mode = ui::normalize_design_mode(d_.settings.values().design_mode);
    const std::string text =
        reports::generate_legend_text([this](const std::string& key) { return tr(key); });
    ui::_open_text_viewer_window(&d_.window, to_qt(tr("map_legend_window_title")), to_qt(text),
                                 {ui::TextViewerButton{to_qt(tr("close")), {}}}, options);
}

}  // namespace mq::app
