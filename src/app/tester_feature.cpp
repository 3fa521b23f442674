// Wires the tester campaign: the module, the journal hook, the menu entry and header badge and
// the campaign's windows.
#include "app/tester_feature.h"

#include <QDateTime>
#include <cmath>
#include <variant>

#include "app/check_controller.h"
#include "app/mediqor_app.h"
#include "campaign/campaign_gate.h"
#include "campaign/tester_journal.h"
#include "campaign/tester_module.h"
#include "campaign/ui/campaign_services.h"
#include "campaign/ui/tester_crest.h"
#include "campaign/ui/tester_dashboard.h"
#include "campaign/ui/welcome_dialog.h"
#include "core/constants.h"
#include "core/machine_identity.h"
#include "core/settings.h"
#include "core/text_util.h"
#include "qtbridge/qt_text.h"
#include "reports/redaction.h"
#include "reports/system_info.h"
#include "ui/kit/dialogs.h"
#include "ui/main_window/main_window.h"
#include "ui/pages/badges.h"

namespace mq::app {

namespace {

std::string ampel_of(const std::string& status) {
    if (status == core::STATUS_OK) return "gruen";
    if (status == core::STATUS_WARN) return "gelb";
    if (status == core::STATUS_ERROR) return "rot";
    return {};
}

std::optional<std::string> lowered_text(const nlohmann::ordered_json& value) {
    if (!value.is_string()) return std::nullopt;
    std::string text = core::ascii_lower(value.get<std::string>());
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

void JournalingCheckView::apply_stage(const core::msg::Stage& message) {
    inner_.apply_stage(message);
    const auto* result = std::get_if<core::msg::StageResultDetail>(&message.detail);
    if (!result) return;
    app_._log_tester_journal(message.stage, message.status, result->elapsed);
}

TesterFeature::TesterFeature(MediqorApp& app) : app_(app) {
    store_ = std::make_unique<campaign::TesterStore>(
        app_.settings().settings(), [this] { return app_.settings().save_settings(); },
        [this](std::string_view context, std::string_view message) {
            app_.log_exception_to_files(
                std::string(context),
                std::make_exception_ptr(std::runtime_error(std::string(message))));
        });
    campaign::TesterModule::Deps deps;
    deps.store = store_.get();
    deps.gui = &app_.gui_dispatcher();
    deps.user_data_dir = app_.base_dir();
    deps.app_version = std::string(core::APP_VERSION);
    deps.log_exception = [this](std::string_view context, std::string_view message) {
        app_.log_exception_to_files(
            std::string(context),
            std::make_exception_ptr(std::runtime_error(std::string(message))));
    };
    deps.judge = [this](const std::string& input, const std::string& decoder,
                        const std::optional<std::string>& prober) {
        return app_._diagnose_ampel(input, decoder, prober);
    };
    const std::string machine_id = core::get_mq_machine_id();
    deps.redaction.system_info = [machine_id] {
        reports::SystemInfoInputs inputs;
        inputs.machine_id = machine_id;
        inputs.version = std::string(core::APP_VERSION);
        inputs.created = to_std(QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss"));
        return reports::collect_system_info(inputs);
    };
    deps.redaction.redact = [who = reports::RedactionIdentity::current()](const std::string& text) {
        return reports::redact_text(text, true, true, who);
    };
    module_ = std::make_unique<campaign::TesterModule>(std::move(deps));
}

TesterFeature::~TesterFeature() {
    shutdown();
}

void TesterFeature::shutdown() {
    // An open dashboard listens to the module: it goes first.
    for (auto* dashboard : app_.window().findChildren<campaign::ui::TesterDashboardDialog*>())
        delete dashboard;
    if (module_) module_->shutdown();
}

void TesterFeature::log_stage(core::CheckStage stage, const std::string& status,
                              std::optional<double> elapsed) {
    const std::string ampel = ampel_of(status);
    if (ampel.empty()) return;
    try {
        if (!store_->is_enrolled()) return;
        campaign::JournalFacts facts;
        facts.stage = std::string(core::word_of(stage));
        facts.ampel = ampel;
        const std::string path = app_.current_path();
        std::optional<std::string> format_name;
        if (auto entry = app_.precheck_cache().get(); entry.result && entry.result->normalized) {
            const auto& nm = *entry.result->normalized;
            if (nm.container_format.value.is_string())
                format_name = nm.container_format.value.get<std::string>();
            facts.vcodec = lowered_text(nm.video_codec.value);
            if (!nm.audio_tracks.empty())
                facts.acodec = lowered_text(nm.audio_tracks[0].codec.value);
        }
        if (!path.empty())
            facts.container = campaign::journal_container_token(to_path(to_qt(path)), format_name);
        facts.cpu_mode = app_.window_facts().read().cpu_mode;
        if (elapsed) facts.elapsed_s = *elapsed;
        module_->append_journal_if_enrolled(facts);
    } catch (...) {
        app_.log_exception_to_files("Test-Journal-Hook fehlgeschlagen", std::current_exception());
    }
}

campaign::ui::CampaignServices TesterFeature::services() {
    campaign::ui::CampaignServices s;
    s.module = module_.get();
    s.main_window = &app_.window();
    s.tr = [this](std::string_view key, const core::TextParams& params) {
        return app_.tr(key, params);
    };
    s.design_mode = app_.design_mode();
    s.language = app_.language();
    s.machine_id = core::get_mq_machine_id();
    s.dialogs = &app_.dialogs();
    s.resource_path = [this](std::string_view name) { return app_.resource_path(name); };
    s.log_protocol = [this](const std::string& line) { app_.log(line); };
    s.log_exception = [this](std::string_view context, std::string_view message) {
        app_.log_exception_to_files(
            std::string(context),
            std::make_exception_ptr(std::runtime_error(std::string(message))));
    };
    s.open_url = [this](const std::string& address) { return app_.open_address(address); };
    s.open_feedback = [this] { open_feedback(); };
    return s;
}

campaign::ui::DashboardServices TesterFeature::dashboard_services() {
    campaign::ui::DashboardServices s;
    s.campaign = services();
    s.app_version = std::string(core::APP_VERSION);
    s.display_font = ui::brand_font(18);
    s.tool_paths = [this] {
        std::string prober = app_.check().resolved_prober();
        return std::pair{app_.check().resolved_decoder(),
                         prober.empty() ? std::nullopt : std::optional<std::string>(prober)};
    };
    return s;
}

void TesterFeature::open_feedback() {
    campaign::ui::open_tester_dashboard(dashboard_services());
}

void TesterFeature::open_registration() {
    campaign::ui::show_welcome_dialog(services());
}

void TesterFeature::open() {
    module_->open([this](const std::string& phase, const campaign::ActivationResult& result) {
        const bool enrolled = store_->is_enrolled();
        if (phase == campaign::PHASE_ENDED || phase == campaign::PHASE_LIVE) {
            if (enrolled) {
                open_feedback();
            } else if (phase == campaign::PHASE_LIVE) {
                open_registration();
            } else {
                app_.dialogs().show_info(&app_.window(), to_qt(app_.tr("menu_tester")),
                                         to_qt(app_.tr("tester_action_ended_info")));
            }
            return;
        }
        const auto& start = result.flags.start_at;
        const std::string text = start ? app_.tr("tester_coming_soon_date",
                                                 {{"date", campaign::format_action_date(*start)}})
                                       : app_.tr("tester_coming_soon");
        app_.dialogs().show_info(&app_.window(), to_qt(app_.tr("menu_tester")), to_qt(text));
    });
}

void TesterFeature::on_activation_change() {
    app_.window().set_tester_visible(module_->is_action_visible_cached());
}

void TesterFeature::connect_window() {
    ui::MainWindow& window = app_.window();
    window.set_action_crest(campaign::ui::load_wappen_image(
        [this](std::string_view name) { return app_.resource_path(name); }, 400));
    QObject::connect(&window, &ui::MainWindow::tester_requested, &window, [this] { open(); });
    window.set_tester_visible(module_->is_action_visible_cached());
    after_window_build();
}

void TesterFeature::after_window_build() {
    app_.scheduler().start(ACTIVATION_REFRESH_DELAY_MS, [this] {
        module_->refresh_activation_async([this] { on_activation_change(); });
    });
}

}  // namespace mq::app
