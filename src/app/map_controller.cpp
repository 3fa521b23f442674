#include "app/map_controller.h"

#include <QDesktopServices>
#include <QUrl>
#include <ctime>

#include "app/check_controller.h"
#include "app/mediqor_app.h"
#include "core/constants.h"
#include "core/folders.h"
#include "core/local_time.h"
#include "core/mediqor_runtime.h"
#include "core/text_util.h"
#include "engine/map_analysis.h"
#include "engine/tool_runner.h"
#include "platform/private_folder.h"
#include "qtbridge/qt_text.h"
#include "reports/map_fonts.h"
#include "reports/map_pdf.h"
#include "ui/cards/result_cards.h"
#include "ui/cards/text_viewer.h"
#include "ui/kit/dialogs.h"
#include "ui/main_window/main_window.h"
#include "ui/map/map_tab.h"

namespace mq::app {

namespace fs = std::filesystem;

namespace {

std::string stamp_now() {
    const std::tm tm = core::local_tm(std::chrono::system_clock::now());
    char buf[32];
    return std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm) ? buf : "";
}

}  // namespace

bool DesktopFileOpener::open_file(const fs::path& file) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(to_qt(file)));
}

MapController::MapController(MediqorApp& app, FileOpener& opener) : app_(app), opener_(opener) {
    ui::MapTab::Hooks hooks;
    hooks.show_pdf = [this] { map_anzeigen(); };
    hooks.save_pdf = [this] { map_speichern(); };
    hooks.show_legend = [this] { show_legend_window(); };
    hooks.labelframe = [this](QWidget* parent, const QString& title) {
        return app_.window().create_tab_labelframe(parent, title);
    };
    tab_ = std::make_unique<ui::MapTab>([this](std::string_view key) { return app_.tr(key); },
                                        std::move(hooks));
}

MapController::~MapController() {
    *alive_ = false;
    if (measuring_.running()) measuring_.wait_for(std::chrono::seconds(2));
}

void MapController::build_tab(QWidget* page) {
    if (page) tab_->_build_map_tab(page);
}

std::string MapController::current_file() const {
    return core::trimmed(app_.window_facts().read().selected_file);
}

std::shared_ptr<const engine::PrecheckResult> MapController::cached_for(
    const std::string& file) const {
    return file.empty() ? nullptr : app_.precheck_cache().result_for(file);
}

MapController::Record MapController::build_for(const std::string& file) const {
    const auto precheck = cached_for(file);
    if (!precheck) return {};
    const engine::MapAnalysis m =
        app_.check().build_map_analysis(precheck.get(), file, std::nullopt);
    return {m.record, m.bitrate_pending};
}

void MapController::measure_then(const std::string& file, std::function<void()> then) {
    if (measuring_.running()) return;  // the running pass draws when it is done
    auto precheck = cached_for(file);
    const std::string prober = app_.check().resolved_prober();
    if (!precheck || prober.empty()) return;
    auto cache = app_.check().map_bitrates();
    auto runner = std::make_shared<engine::DirectToolRunner>();
    std::weak_ptr<bool> alive = alive_;
    MediqorApp* app = &app_;
    measuring_ = app_.debug_runtime().workers.start_worker(
        [precheck, file, prober, cache, runner, alive, app, then = std::move(then)] {
            engine::MapAnalysisContext context;
            context.prober = prober;
            context.runner = runner.get();
            context.bitrates = cache.get();
            context.mq_id = [] { return std::string(); };
            engine::build_map_analysis(precheck.get(), file, context);
            if (alive.expired()) return;
            app->post_to_gui([alive, then] {
                if (const auto flag = alive.lock(); flag && *flag) then();
            });
        },
        "MapBitrateWorker", "MAP-Bitrate");
}

std::optional<MapController::json> MapController::record_for_current_file() {
    const std::string file = current_file();
    if (!cached_for(file)) return std::nullopt;
    const Record r = build_for(file);
    if (r.pending) {
        measure_then(file, [this, file] {
            if (current_file() == file) tab_->_set_map_data(build_for(file).record);
        });
    }
    return r.record;
}

void MapController::refresh() {
    const std::string file = current_file();
    const Record r = build_for(file);
    tab_->_set_map_data(r.record);
    if (r.pending) {
        measure_then(file, [this, file] {
            if (current_file() == file) tab_->_set_map_data(build_for(file).record);
        });
    }
}

void MapController::clear() {
    tab_->_set_map_data(json::object());
}

std::optional<fs::path> MapController::_map_font_dir() const {
    return reports::_map_font_dir(
        [this](std::string_view name) { return app_.resource_path(name); });
}

std::optional<fs::path> MapController::_map_logo_path() const {
    try {
        return app_.resource_path("Mediqor_logo.png");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

reports::MapDocument MapController::build_map_document(const json& record) const {
    reports::MapDocumentInputs in;
    in.language = app_.language();
    in.unicode_ok = reports::find_cjk_pair(_map_font_dir()).has_value();
    {
        std::lock_guard lock(app_.state_lock);
        const ui::ResultCardState& s = app_.result_cards().state();
        in.precheck_status = s.precheck.status;
        in.integrity_status = s.integrity.status;
        in.full_status = s.full.status;
        in.diagnostic_status = s.diagnostic.status;
    }
    if (const auto report = app_.check().last_diagnostic_report().get())
        in.diagnostic_severity = report->overall_severity;
    in.version = std::string(core::APP_VERSION);
    in.build_year = core::app_build_year();
    in.no_data = app_.tr("no_data");
    return reports::build_map_document(record, in);
}

std::optional<std::pair<reports::MapDocument, std::string>> MapController::_map_collect(
    const std::function<void()>& retry) {
    const QString title = to_qt(std::string(core::APP_TITLE));
    const std::string file = current_file();
    if (file.empty()) {
        app_.dialogs().show_info(&app_.window(), title,
                                 to_qt(app_.tr("please_select_video_first")));
        return std::nullopt;
    }
    const Record r = build_for(file);
    if (r.record.empty()) {
        app_.dialogs().show_info(&app_.window(), title, to_qt(app_.tr("map_data_missing")));
        return std::nullopt;
    }
    if (r.pending) {
        // The bit rate is measured on a worker first; the action runs again when it is known.
        measure_then(file, retry);
        return std::nullopt;
    }
    const std::string stem = r.record.value("output_stem", "");
    return std::make_pair(build_map_document(r.record), stem.empty() ? "MAP" : stem);
}

void MapController::pdf_error(const std::string& message) {
    app_.dialogs().show_error(&app_.window(), to_qt(std::string(core::APP_TITLE)),
                              to_qt("PDF-Fehler:\n" + message));
}

void MapController::map_anzeigen() {
    auto collected = _map_collect([this] { map_anzeigen(); });
    if (!collected) return;
    app_.app_log().begin_action();
    try {
        const fs::path root = temp_root_ ? *temp_root_ : fs::temp_directory_path();
        const auto folder = platform::own_private_folder(root, "Mediqor");
        if (!folder) throw std::runtime_error(folder.error().message);
        const fs::path out = *folder / ("MAP_" + stamp_now() + ".pdf");
        reports::MapPdfOptions options;
        options.logo = _map_logo_path();
        options.fonts = reports::find_cjk_pair(_map_font_dir());
        reports::_render_map_pdf(collected->first, out, options);
        app_.log(app_.tr("map_pdf_created_log"));
        if (!opener_.open_file(out)) throw std::runtime_error(out.string());
    } catch (const std::exception& e) {
        pdf_error(e.what());
    }
    app_.app_log().set_last_action();
}

void MapController::map_speichern() {
    auto collected = _map_collect([this] { map_speichern(); });
    if (!collected) return;
    const std::string file = current_file();
    std::error_code ec;
    const fs::path folder = fs::path(file).parent_path();
    const fs::path suggested =
        (!folder.empty() && fs::is_directory(folder, ec) ? folder : fs::path()) /
        (collected->second + ".pdf");
    QString chosen =
        app_.dialogs().choose_save_file(&app_.window(), to_qt(app_.tr("map_save_dialog_title")),
                                        to_qt(suggested), QStringLiteral("PDF (*.pdf)"));
    if (chosen.isEmpty()) return;
    if (!chosen.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) chosen += ".pdf";
    const fs::path target = to_path(chosen);
    app_.app_log().begin_action();
    try {
        reports::MapPdfOptions options;
        options.logo = _map_logo_path();
        options.fonts = reports::find_cjk_pair(_map_font_dir());
        reports::_render_map_pdf(collected->first, target, options);
        app_.log(app_.tr("map_pdf_stored_log", {{"path", target.string()}}));
        try {
            opener_.open_file(target);
        } catch (const std::exception&) {
        }
    } catch (const std::exception& e) {
        pdf_error(e.what());
    }
    app_.app_log().set_last_action();
}

void MapController::show_legend_window() {
    ui::TextViewerOptions options;
    options.size = QSize(800, 620);
    options.minimum = QSize(560, 400);
    options.show_scrollbar = true;
    options.zebra = false;
    options.design_mode = app_.design_mode();
    const std::string text =
        reports::generate_legend_text([this](const std::string& key) { return app_.tr(key); });
    ui::_open_text_viewer_window(&app_.window(), to_qt(app_.tr("map_legend_window_title")),
                                 to_qt(text), {ui::TextViewerButton{to_qt(app_.tr("close")), {}}},
                                 options);
}

}  // namespace mq::app
