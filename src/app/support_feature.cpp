/*
 * Writes the support pack and the two protocol exports to files the user chooses. All three follow
 * one path: gather the content, stop with a notice if there is none, ask for the target, write,
 * then report success or the error. A cancelled file dialog ends the action without a message. The
 * exports share _save_protocol_text(), while the pack also collects a system report and, when
 * cleaned, the identity to redact.
 */
#include "app/support_feature.h"

#include <QGuiApplication>
#include <QScreen>
#include <chrono>

#include "core/app_log.h"
#include "core/constants.h"
#include "core/debug_logger.h"
#include "core/local_time.h"
#include "core/machine_identity.h"
#include "core/run_records.h"
#include "core/runtime_log.h"
#include "core/settings.h"
#include "core/text_util.h"
#include "core/texts.h"
#include "platform/utf8_path.h"
#include "plugins/tool_status.h"
#include "qtbridge/qt_text.h"
#include "reports/support_pack.h"
#include "reports/system_info.h"
#include "ui/kit/dialogs.h"

namespace mq::app {

// Fills at most one placeholder; an empty name means that the text has none.
std::string SupportFeature::tr(std::string_view key, const std::string& name,
                               const std::string& value) const {
    if (name.empty()) return d_.texts.tr(key);
    return d_.texts.tr(key, {{name, value}});
}

void SupportFeature::create_support_pack() {
    QWidget* owner = d_.window.main_window();
    const QString title = to_qt(tr("support_pack_title"));
    // Collected before any question is asked, so the user does not choose options and a target for
    // a pack that would have no logs.
    const auto logs = reports::collect_support_logs(d_.logger.log_dir());
    if (logs.empty()) {
        d_.dialogs.show_info(owner, title, to_qt(tr("support_pack_empty")));
        return;
    }
    const bool include_everything = d_.dialogs.ask_yes_no(
        owner, title,
        QString::fromUtf8("Benutzername, Hostname, IP- und MAC-Adressen sowie vollständige "
                          "Pfadangaben einschliessen?"));
    const std::string machine_id = core::get_mq_machine_id();
    // One reading of the clock serves the file name, the info text and the system report, so the
    // three agree.
    const auto now = std::chrono::system_clock::now();
    const QString target = d_.dialogs.choose_save_file(
        owner, to_qt(tr("support_pack_dialog")),
        to_qt(reports::support_pack_default_name(machine_id, now)),
        QString("ZIP-Archiv (*.zip);;%1 (*)").arg(to_qt(tr("all_files"))));
    if (target.isEmpty()) return;
    std::filesystem::path path = to_path(target);
    // Only a name without an extension is completed: "pack" becomes "pack.zip", while "pack.old"
    // stays as typed.
    if (!path.has_extension()) path += ".zip";

    reports::SupportPackInput input;
    // The question asks whether to include personal data, so a yes means a pack that is not
    // cleaned.
    input.cleaned = !include_everything;
    input.info_text = reports::support_info_text(machine_id, core::APP_VERSION,
                                                 core::local_datetime(now), input.cleaned);
    input.logs = logs;
    input.user_data_dir = d_.user_data_dir;
    if (input.cleaned) input.identity = reports::RedactionIdentity::current();
    // The system report is optional. If collecting it throws, the error is logged and the pack is
    // written without it.
    try {
        reports::SystemInfoInputs facts;
        facts.machine_id = machine_id;
        facts.version = std::string(core::APP_VERSION);
        facts.created = core::local_datetime(now);
        // Without a primary screen the size and resolution keep their default values.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            facts.screen_px = std::pair{screen->size().width(), screen->size().height()};
            facts.dpi = screen->logicalDotsPerInch();
        }
        facts.tool_paths = d_.window.tool_paths();
        facts.magika_enabled = d_.settings.values().magika_enabled;
        // The shared pointer must stay alive in this scope, because the facts hold only a raw
        // pointer to the status while the report is collected.
        const auto status = d_.window.tool_status();
        facts.tools = status.get();
        input.system_report = reports::collect_system_info(facts);
    } catch (...) {
        d_.log.log_error("System-Info für das Support-Paket", std::current_exception());
    }
    const auto written = reports::write_support_pack(path, input);
    if (!written) {
        d_.dialogs.show_error(owner, title,
                              to_qt(tr("support_pack_error", "error", written.error().message)));
        return;
    }
    // Recorded only after a successful write; the result then holds the value logged as "files".
    d_.runs.log_event(
        "SUPPORT", "PACK_CREATED",
        {{"machine_id", machine_id}, {"path", platform::path_to_utf8(path)}, {"files", *written}},
        "INFO");
    d_.dialogs.show_info(owner, title,
                         to_qt(tr("support_pack_success", "path", platform::path_to_utf8(path))));
}

void SupportFeature::save_action_excerpt() {
    _save_protocol_text(core::trimmed(d_.app_log.last_action_text()), "Mediqor-Aktion");
}

// Line breaks go between the lines, not after the last: "a" and "b" become "a\nb". Trimming makes
// a log of blank lines count as empty.
void SupportFeature::save_full_log() {
    std::string joined;
    for (const auto& line : d_.app_log.log_lines()) {
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    _save_protocol_text(core::trimmed(joined), "Mediqor-Protokoll");
}

// Expects trimmed content, since only a completely empty string leads to the "nothing to save"
// notice. The prefix goes into the suggested file name.
void SupportFeature::_save_protocol_text(const std::string& content, std::string_view prefix) {
    QWidget* owner = d_.window.main_window();
    const QString title = to_qt(std::string(core::APP_TITLE));
    if (content.empty()) {
        d_.dialogs.show_info(owner, title, to_qt(tr("report_missing")));
        return;
    }
    const QString target = d_.dialogs.choose_save_file(
        owner, to_qt(tr("save_report_dialog")),
        to_qt(reports::protocol_default_name(prefix, std::chrono::system_clock::now())),
        QString("%1 (*.txt);;%2 (*)").arg(to_qt(tr("text_files")), to_qt(tr("all_files"))));
    if (target.isEmpty()) return;
    std::filesystem::path path = to_path(target);
    if (!path.has_extension()) path += ".txt";
    // A failed write returns from inside this block, so the success message below is reached only
    // when the file was written.
    if (const Status written = reports::write_protocol_export(path, content); !written) {
        d_.dialogs.show_error(owner, title,
                              to_qt(tr("report_save_error", "error", written.error().message)));
        return;
    }
    d_.dialogs.show_info(owner, title,
                         to_qt(tr("report_saved", "path", platform::path_to_utf8(path))));
}

}  // namespace mq::app
