// Wires the tester campaign: the module, the journal hook, the menu entry and header badge and
// the campaign's windows.
#include "app/tester_feature.h"

#include <QDateTime>
#include <cmath>
#include <variant>

#include "campaign/campaign_gate.h"
#include "campaign/tester_journal.h"
#include "campaign/tester_module.h"
#include "campaign/ui/campaign_services.h"
#include "campaign/ui/tester_crest.h"
#include "campaign/ui/tester_dashboard.h"
#include "campaign/ui/welcome_dialog.h"
#include "core/app_log.h"
#include "core/constants.h"
#include "core/folders.h"
#include "core/gui_dispatcher.h"
#include "core/machine_identity.h"
#include "core/runtime_log.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/text_util.h"
#include "core/texts.h"
#include "core/window_facts.h"
#include "engine/diagnostic_tests.h"
#include "engine/precheck_cache.h"
#include "qtbridge/qt_text.h"
#include "reports/redaction.h"
#include "reports/system_info.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/theme.h"
#include "ui/pages/badges.h"

namespace mq::app {

namespace {

// Translates a check status into the colour word the journal stores: STATUS_WARN becomes "gelb",
// for example. Any other status gives an empty string, which log_stage() takes as "nothing to
// record".
std::string ampel_of(const std::string& status) {
    if (status == core::STATUS_OK) return "gruen";
    if (status == core::STATUS_WARN) return "gelb";
    if (status == core::STATUS_ERROR) return "rot";
    return {};
}

// Gives no value for anything but a non-empty text, so the journal field stays unset instead of
// holding an empty codec. "H264" becomes "h264"; a JSON null gives nothing.
std::optional<std::string> lowered_text(const nlohmann::ordered_json& value) {
    if (!value.is_string()) return std::nullopt;
    std::string text = core::ascii_lower(value.get<std::string>());
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

// The wrapped view gets the message first, so the display does not wait for the journal. Only
// messages that carry a stage result are journaled; those with another detail, which have no
// elapsed time to record, end here.
void JournalingCheckView::apply_stage(const core::msg::Stage& message) {
    inner_.apply_stage(message);
    const auto* result = std::get_if<core::msg::StageResultDetail>(&message.detail);
    if (!result) return;
    journal_.log_stage(message.stage, message.status, result->elapsed);
}

// The order matters: the store is built first because the module receives a raw pointer to it.
// Many of the callbacks capture this object, so it must stay at its address and outlive their use
// by the store and the module.
TesterFeature::TesterFeature(Deps deps) : d_(std::move(deps)) {
    store_ = std::make_unique<campaign::TesterStore>(
        d_.settings.settings(), [this] { return d_.settings.save_settings(); },
        [this](std::string_view context, std::string_view message) {
            log_error(context, message);
        });
    campaign::TesterModule::Deps deps_of_module;
    deps_of_module.store = store_.get();
    deps_of_module.gui = &d_.gui;
    deps_of_module.user_data_dir = d_.user_data_dir;
    deps_of_module.app_version = std::string(core::APP_VERSION);
    deps_of_module.log_exception = [this](std::string_view context, std::string_view message) {
        log_error(context, message);
    };
    // Runs a diagnosis through the same object that stop_judge below stops. The capture refers to
    // that one service and not to the whole feature.
    deps_of_module.judge = [&ampel = d_.ampel](const std::string& input, const std::string& decoder,
                                               const std::optional<std::string>& prober) {
        return ampel._diagnose_ampel(input, decoder, prober);
    };
    deps_of_module.stop_judge = [&ampel = d_.ampel] { ampel.stop(); };
    deps_of_module.machine_id = [] { return core::get_mq_machine_id(); };
    deps_of_module.log_protocol = [&app_log = d_.app_log](const std::string& line) {
        app_log.log(line);
    };
    deps_of_module.tr = [&texts = d_.texts](std::string_view key, const core::TextParams& params) {
        return texts.tr(key, params);
    };
    // The machine ID is read once and copied into the callback. The report itself is collected
    // when the callback runs, so its creation time is that of the call and not of the program
    // start.
    const std::string machine_id = core::get_mq_machine_id();
    deps_of_module.redaction.system_info = [machine_id] {
        reports::SystemInfoInputs inputs;
        inputs.machine_id = machine_id;
        inputs.version = std::string(core::APP_VERSION);
        inputs.created = to_std(QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss"));
        return reports::collect_system_info(inputs);
    };
    // The identity is determined once, when the callback is made, and kept inside it. Every text
    // redacted through it is therefore treated with the same names.
    deps_of_module.redaction.redact =
        [who = reports::RedactionIdentity::current()](const std::string& text) {
            return reports::redact_text(text, true, true, who);
        };
    module_ = std::make_unique<campaign::TesterModule>(std::move(deps_of_module));
}

// The runtime log takes an exception, so the plain message is wrapped in one without being thrown.
void TesterFeature::log_error(std::string_view context, std::string_view message) {
    d_.log.log_error(context, std::make_exception_ptr(std::runtime_error(std::string(message))));
}

std::filesystem::path TesterFeature::resource_path(std::string_view name) const {
    return core::_resource_path(name, core::get_resource_dir(), d_.user_data_dir);
}

// Covers an owner that never called shutdown(). After an explicit call this is a second pass, so
// the steps in shutdown() must bear being repeated.
TesterFeature::~TesterFeature() {
    shutdown();
}

void TesterFeature::shutdown() {
    // An open dashboard listens to the module: it goes first.
    if (QWidget* owner = d_.window.main_window()) {
        // findChildren() returns a separate list, so deleting a dashboard, which removes it from
        // its parent, does not disturb the loop. Without a main window there is nothing to search.
        for (auto* dashboard : owner->findChildren<campaign::ui::TesterDashboardDialog*>())
            delete dashboard;
    }
    if (module_) module_->shutdown();
}

// Adds one finished stage to the tester's journal. Facts that cannot be determined are left unset
// rather than guessed. Exceptions while gathering or writing are caught and logged, so a journal
// problem does not break the check that reported the stage.
void TesterFeature::log_stage(core::CheckStage stage, const std::string& status,
                              std::optional<double> elapsed) {
    const std::string ampel = ampel_of(status);
    if (ampel.empty()) return;
    try {
        // Asked before the facts are gathered, so users who do not take part cost no further work.
        if (!store_->is_enrolled()) return;
        campaign::JournalFacts facts;
        facts.stage = std::string(core::word_of(stage));
        facts.ampel = ampel;
        const std::string path = core::trimmed(d_.facts.read().selected_file);
        std::optional<std::string> format_name;
        // The cached pre-check supplies the format name and the codecs. Without a normalized
        // result the codecs stay unset and the container is derived with the path alone.
        if (auto entry = d_.precheck_cache.get(); entry.result && entry.result->normalized) {
            const auto& nm = *entry.result->normalized;
            if (nm.container_format.value.is_string())
                format_name = nm.container_format.value.get<std::string>();
            facts.vcodec = lowered_text(nm.video_codec.value);
            // Only the first audio track counts: with AAC followed by AC3 the journal gets "aac".
            // The test also keeps index 0 valid for files without sound.
            if (!nm.audio_tracks.empty())
                facts.acodec = lowered_text(nm.audio_tracks[0].codec.value);
        }
        // A blank selection leaves the container unset, even if the cache supplied a format name.
        if (!path.empty())
            facts.container = campaign::journal_container_token(to_path(to_qt(path)), format_name);
        facts.cpu_mode = d_.facts.read().cpu_mode;
        // This tests whether a time is present, not its value: a stage that took 0.0 seconds is
        // still recorded with that time.
        if (elapsed) facts.elapsed_s = *elapsed;
        module_->append_journal_if_enrolled(facts);
    } catch (...) {
        d_.log.log_error("Test-Journal-Hook fehlgeschlagen", std::current_exception());
    }
}

// Bundles what the campaign windows need, afresh for each opening. Design mode, language and
// machine ID are copies from that moment, while texts, log and addresses go through the live
// services. Some callbacks capture this object, so the windows must not use them after it is gone.
campaign::ui::CampaignServices TesterFeature::services() {
    campaign::ui::CampaignServices s;
    s.module = module_.get();
    s.main_window = d_.window.main_window();
    s.tr = [&texts = d_.texts](std::string_view key, const core::TextParams& params) {
        return texts.tr(key, params);
    };
    s.design_mode = ui::normalize_design_mode(d_.settings.values().design_mode);
    s.language = d_.texts.language();
    s.machine_id = core::get_mq_machine_id();
    s.dialogs = &d_.dialogs;
    s.resource_path = [this](std::string_view name) { return resource_path(name); };
    s.log_protocol = [&app_log = d_.app_log](const std::string& line) { app_log.log(line); };
    s.log_exception = [this](std::string_view context, std::string_view message) {
        log_error(context, message);
    };
    s.open_url = [&window = d_.window](const std::string& address) {
        return window.open_address(address);
    };
    // Lets a campaign window lead on to the dashboard, which then gets a fresh bundle of its own.
    s.open_feedback = [this] { open_feedback(); };
    return s;
}

campaign::ui::DashboardServices TesterFeature::dashboard_services() {
    campaign::ui::DashboardServices s;
    s.campaign = services();
    s.app_version = std::string(core::APP_VERSION);
    s.display_font = ui::brand_font(18);
    // Resolved when the dashboard asks, not when it opens, so tools set up in the meantime are
    // found. An empty prober path becomes "no value"; the decoder path is passed on as it is.
    s.tool_paths = [this] {
        std::string prober = d_.window.resolved_prober();
        return std::pair{d_.window.resolved_decoder(),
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

// The module answers through the callback with the campaign's phase. Live or ended, an enrolled
// tester gets the dashboard. Someone not enrolled gets the registration while the campaign is live
// and a notice once it has ended. In any other phase a "coming soon" message appears, with the
// date if the flags hold one.
void TesterFeature::open() {
    module_->open([this](const std::string& phase, const campaign::ActivationResult& result) {
        // Read inside the callback, so the decision rests on the enrolment at the time of the
        // answer and not at the click.
        const bool enrolled = store_->is_enrolled();
        if (phase == campaign::PHASE_ENDED || phase == campaign::PHASE_LIVE) {
            if (enrolled) {
                open_feedback();
            } else if (phase == campaign::PHASE_LIVE) {
                open_registration();
            } else {
                d_.dialogs.show_info(d_.window.main_window(), to_qt(d_.texts.tr("menu_tester")),
                                     to_qt(d_.texts.tr("tester_action_ended_info")));
            }
            return;
        }
        const auto& start = result.flags.start_at;
        const std::string text = start
                                     ? d_.texts.tr("tester_coming_soon_date",
                                                   {{"date", campaign::format_action_date(*start)}})
                                     : d_.texts.tr("tester_coming_soon");
        d_.dialogs.show_info(d_.window.main_window(), to_qt(d_.texts.tr("menu_tester")),
                             to_qt(text));
    });
}

// Runs when a refresh started by after_window_build() reports back, and brings the window in line
// with the module's cached state.
void TesterFeature::on_activation_change() {
    d_.window.set_tester_visible(module_->is_action_visible_cached());
}

QImage TesterFeature::action_crest() const {
    // The shipped crest of the badge; made from the full picture only when it is missing.
    try {
        // QImage does not throw for a missing or unreadable file but yields a null image, which is
        // what leads to the fallback below.
        const QImage shipped(to_qt(resource_path(ui::ACTION_CREST_FILE)));
        if (!shipped.isNull()) return shipped;
        return ui::action_crest_from(
            QImage(to_qt(resource_path(campaign::ui::TESTER_BADGE_CREST))));
    } catch (const std::exception&) {
        // An empty image stands for "no crest"; a failure here must not keep the window from being
        // connected.
        return {};
    }
}

void TesterFeature::connect_window() {
    d_.window.set_tester_crest(action_crest());
    // Shows the state already known at once, so the window need not wait for the refresh that
    // after_window_build() schedules.
    d_.window.set_tester_visible(module_->is_action_visible_cached());
    after_window_build();
}

// The refresh is put off by a timer so that it does not run within the building of the window. Its
// completion updates the visibility a second time, which corrects a cached answer that was out of
// date.
void TesterFeature::after_window_build() {
    d_.scheduler.start(ACTIVATION_REFRESH_DELAY_MS, [this] {
        module_->refresh_activation_async([this] { on_activation_change(); });
    });
}

}  // namespace mq::app
