/*
 * Shows the state of the external tools as rows and drives the check, download and update buttons.
 * A local check fills the rows at once; a remote check does so from a worker, whose report comes
 * back through the mailbox. Both end in _finish_remote_status_refresh, which stores the suggested
 * action that later decides which buttons are on and whether an install may start. Two flags, one
 * for a busy panel and one for a running module update, block new checks, so they have to be
 * cleared before a refresh can have an effect.
 */
#include "preferences/tools/tool_status_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/constants.h"
#include "core/worker_manager.h"
#include "plugins/update_errors.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/gui_mailbox.h"
#include "ui/kit/image_kit.h"
#include "ui/kit/theme.h"
#include "ui/tools/module_row_colors.h"

namespace mq::preferences {

namespace {

const QColor GREY(0x99, 0x99, 0x99);
const QColor STATUS_FG(0x55, 0x55, 0x55);
constexpr const char* EN_DASH = "\u2013";

// The panel background of the design.
QString settings_icon_bg(const std::string& design_mode) {
    // Normalized first, so the comparisons see known mode names. The light colour returned at the
    // end is also compared as text when the text colours are chosen, so changing it here alone
    // would give white text on a light panel.
    const std::string mode = ui::normalize_design_mode(design_mode);
    if (mode == ui::DESIGN_PLEX) return "#1f1f1f";
    if (mode == ui::DESIGN_DARK) return "#0c1f38";
    return "#f0f0f0";
}

// Brings the action of a report into the form that the button logic compares with "download" and
// "update". Text made of blanks alone becomes empty.
std::string lowered_trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    const auto start = text.find_first_not_of(" \t\r\n");
    return plugins::lower_utf8(start == std::string::npos ? "" : text.substr(start));
}

}  // namespace

ToolStatusPanel::ToolStatusPanel(ToolPanelHost& host, ui::Dialogs& dialogs, std::string design_mode,
                                 QWidget* parent)
    : QGroupBox(parent),
      host_(host),
      dialogs_(dialogs),
      design_mode_(std::move(design_mode)),
      panel_bg_(settings_icon_bg(design_mode_)),
      mailbox_(ui::GuiMailbox::make(this)) {
    build();
}

ToolStatusPanel::~ToolStatusPanel() {
    // From here on a finished worker must not reach the panel, to which its posted calls hold a
    // raw pointer.
    mailbox_->close();
}

std::string ToolStatusPanel::txt(std::string_view key, const core::TextParams& params) const {
    return host_.texts().tr(key, params);
}

void ToolStatusPanel::build() {
    setObjectName("tool_status_panel");
    setTitle(to_qt(txt("ff_modules")));
    setFont(ui::ui_font(10));
    const QString title_fg = panel_bg_ == "#f0f0f0" ? "#000000" : "#ffffff";
    setStyleSheet(QString("QGroupBox#tool_status_panel { background-color: %1; color: %2; "
                          "border: 1px solid %3; margin-top: 10px; }"
                          "QGroupBox#tool_status_panel::title { color: %2; }"
                          "QGroupBox#tool_status_panel QLabel { background-color: %1; }")
                      .arg(panel_bg_, title_fg, title_fg == "#000000" ? "#7f7f7f" : "#5f7386"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 18, 12, 12);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(1);
    grid->setColumnMinimumWidth(0, 70);
    grid->setColumnMinimumWidth(1, 280);
    grid->setColumnMinimumWidth(2, 28);
    grid->setColumnMinimumWidth(3, 160);
    grid->setColumnStretch(1, 1);

    message_ = new QLabel(to_qt(txt("settings_local_component_check")), this);
    message_->setObjectName("ff_status_message");
    message_->setWordWrap(true);
    message_->setMaximumWidth(730);
    message_->setStyleSheet("color: #9fb3c8;");
    message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* message_box = new QVBoxLayout();
    message_box->setContentsMargins(0, 0, 0, 6);
    message_box->addWidget(message_);
    grid->addLayout(message_box, 0, 0, 1, 4);

    activity_ = new QProgressBar(this);
    activity_->setObjectName("ff_activity");
    activity_->setTextVisible(false);
    // A range of 0 to 100 at value 0 is the idle look; _set_settings_busy switches to an empty
    // range for the moving bar.
    activity_->setRange(0, 100);
    activity_->setValue(0);
    activity_->setMinimumWidth(260);
    activity_->setFixedHeight(12);
    auto* activity_box = new QVBoxLayout();
    activity_box->setContentsMargins(0, 0, 0, 10);
    activity_box->addWidget(activity_);
    grid->addLayout(activity_box, 1, 0, 1, 4);

    add_row(2, "ffmpeg", "ffmpeg:", to_qt(txt("not_installed")));
    add_row(3, "ffprobe", "ffprobe:", to_qt(txt("not_installed")));
    add_row(4, "vlc", to_qt(txt("vlc_planned_label")), to_qt(txt("planned_component")));
    add_row(5, "mediainfo", to_qt(txt("mediainfo_planned_label")), to_qt(txt("planned_component")));
    // The row is created only when the module is known to be enabled; an exception counts as not
    // enabled. Later updates look rows up by name and skip a missing one, so nothing else depends
    // on this choice.
    bool magika = false;
    try {
        magika = host_.tool_status()->_is_magika_module_enabled();
    } catch (...) {
    }
    if (magika)
        add_row(6, "magika", to_qt(txt("magika_planned_label")), to_qt(txt("not_installed")));

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    // One key serves as text key and object name. The buttons start disabled and wait for
    // _apply_update_button_logic, which runs at the end of a refresh.
    const auto add_button = [&](const char* key, void (ToolStatusPanel::*action)()) {
        auto* button = new QPushButton(to_qt(txt(key)), this);
        button->setObjectName(key);
        button->setEnabled(false);
        connect(button, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
        buttons->addWidget(button);
        return button;
    };
    check_button_ = add_button("check_updates", &ToolStatusPanel::refresh_ff_module_status_remote);
    // Download and update share one handler. It does not learn which button was pressed, but works
    // from the stored action and a new local check.
    download_button_ = add_button("download_ff_modules", &ToolStatusPanel::install_or_update_ff);
    update_button_ = add_button("update_now", &ToolStatusPanel::install_or_update_ff);
    grid->setRowMinimumHeight(7, 10);
    grid->addLayout(buttons, 8, 0, 1, 4);
}

// Adds the four cells of a tool and registers the changeable ones under its name, the key by which
// _set_row finds them. It casts the panel's layout to a grid, so build has to install the grid
// first.
void ToolStatusPanel::add_row(int grid_row, const std::string& name, const QString& label,
                              const QString& status) {
    auto* grid = static_cast<QGridLayout*>(layout());
    const QString fg = panel_bg_ == "#f0f0f0" ? "#000000" : "#ffffff";
    auto* name_label = new QLabel(label, this);
    name_label->setStyleSheet(QString("color: %1;").arg(fg));
    Row row;
    row.version = new QLabel(to_qt(txt("version_prefix")) + " " + EN_DASH, this);
    row.version->setObjectName(to_qt(name + "_version"));
    row.version->setStyleSheet(QString("color: %1;").arg(fg));
    row.indicator = new QLabel(this);
    row.indicator->setObjectName(to_qt(name + "_indicator"));
    row.indicator->setFixedSize(14, 14);
    row.status = new QLabel(status, this);
    row.status->setObjectName(to_qt(name + "_status"));
    // Reserves room for about 15 average characters, so the column moves less when the status text
    // changes.
    row.status->setMinimumWidth(row.status->fontMetrics().averageCharWidth() * 15);
    grid->addWidget(name_label, grid_row, 0);
    grid->addWidget(row.version, grid_row, 1);
    grid->addWidget(row.indicator, grid_row, 2, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(row.status, grid_row, 3, Qt::AlignLeft);
    rows_[name] = row;
    _draw_settings_indicator(row.indicator, GREY);
    row.status->setStyleSheet(QString("color: %1;").arg(STATUS_FG.name()));
}

void ToolStatusPanel::_draw_settings_indicator(QLabel* canvas, const QColor& color) {
    // Uses the widget's size, or 14 where it has none yet, and never goes below 10, which keeps
    // the ellipse's size positive.
    const int w = std::max(canvas->width() > 0 ? canvas->width() : 14, 10);
    const int h = std::max(canvas->height() > 0 ? canvas->height() : 14, 10);
    // Drawn at six times the size and reduced, for a smooth edge.
    QImage big(w * 6, h * 6, QImage::Format_ARGB32_Premultiplied);
    big.fill(Qt::transparent);
    {
        QPainter painter(&big);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color, 6));
        painter.setBrush(color);
        // For a 14 pixel label the large image is 84 wide and the ellipse runs from 12 to 71. Half
        // the pen adds 3 on both sides, so the dot covers 9 to 74, or about 1.5 to 12.3 after the
        // reduction, and its edge is not cut off.
        painter.drawEllipse(QRectF(12, 12, w * 6 - 25, h * 6 - 25));
    }
    const QImage small = ui::lanczos_resize(big, QSize(w, h));
    canvas->setPixmap(QPixmap::fromImage(small));
    // The colour is kept as a property as well, because it cannot easily be read back from the
    // pixmap.
    canvas->setProperty("indicatorColor", color.name());
}

void ToolStatusPanel::_set_row(const std::string& name, const QString& version_text,
                               const QString& status, const QColor& color) {
    const auto it = rows_.find(name);
    if (it == rows_.end()) return;
    it->second.version->setText(version_text);
    it->second.status->setText(status);
    it->second.status->setStyleSheet(QString("color: %1;").arg(color.name()));
    _draw_settings_indicator(it->second.indicator, color);
}

// The false asks for the inspection without the remote check; the worker of a remote check passes
// true.
plugins::ModuleStatusReport ToolStatusPanel::local_report() const {
    return host_.tool_status()->inspect_modules(host_.tool_paths(), false);
}

// Both kinds of check are dropped while the panel is busy. The local one runs directly and may
// throw to the caller; the remote one sets the panel busy, marks the rows and leaves the rest to a
// worker.
void ToolStatusPanel::refresh_ff_module_status(bool remote_check) {
    if (module_update_running_ || settings_busy_) return;
    if (!remote_check) {
        _finish_remote_status_refresh(local_report());
        return;
    }
    _set_settings_busy(true, txt("update_check_running"));
    // The vlc row is left out because the finished report does not update it either; it would go
    // on showing the checking text.
    for (const auto& [name, row] : rows_)
        if (name != "vlc") _set_row(name, row.version->text(), to_qt(txt("checking")), GREY);
    // Copies taken here: the worker reads nothing of the dialog or the application's values.
    auto status = host_.tool_status();
    // Taken by value on the GUI thread, while the status object is held by the worker through its
    // own copy of the handle.
    const plugins::ToolPaths paths = host_.tool_paths();
    auto mailbox = mailbox_;
    ToolStatusPanel* panel = this;
    auto body = [status, paths, mailbox, panel](std::stop_token) {
        try {
            auto report = status->inspect_modules(paths, true);
            mailbox->post([panel, report] { panel->_finish_remote_status_refresh(report); });
        } catch (const std::exception& error) {
            const std::string text = error.what();
            // The order matters. The busy flag goes first, or the local refresh would return at
            // once. The error text comes last, because the refresh writes the local report's
            // message into the same label.
            mailbox->post([panel, text] {
                panel->last_update_action_ = "none";
                panel->_set_settings_busy(false);
                panel->refresh_ff_module_status(false);
                panel->message_->setText(to_qt(panel->_friendly_remote_error(text)));
            });
        }
    };
    try {
        host_.workers().start_worker(std::move(body), "SettingsRemoteCheck",
                                     "Einstellungen-Remote-Updatepruefung",
                                     {{"dialog", "settings"}, {"remote_check", true}});
    } catch (const std::exception& error) {
        // Same order as after a failed check, run directly since no worker was started.
        last_update_action_ = "none";
        _set_settings_busy(false);
        refresh_ff_module_status(false);
        message_->setText(to_qt(_friendly_remote_error(error.what())));
    }
}

// Wraps the local check for callers that must not see an exception. True means that nothing was
// thrown, which includes a check skipped because the panel was busy.
bool ToolStatusPanel::refresh_ff_module_status_local() {
    try {
        refresh_ff_module_status(false);
        return true;
    } catch (...) {
        return false;
    }
}

void ToolStatusPanel::_finish_remote_status_refresh(const plugins::ModuleStatusReport& report) {
    // Stored for the button logic and for a later install; an empty action becomes "none", which
    // enables neither download nor update.
    last_update_action_ = lowered_trimmed(report.action);
    if (last_update_action_.empty()) last_update_action_ = "none";
    for (const char* name : {"ffmpeg", "ffprobe", "mediainfo", "magika"}) {
        if (!has_row(name)) continue;
        const plugins::ModuleRow* row = report.row(name);
        // A missing or empty version shows as a dash, and a tool absent from the report becomes a
        // grey row with the not-installed text.
        const std::string version =
            row && row->version && !row->version->empty() ? *row->version : std::string(EN_DASH);
        const QString text = to_qt(row && !row->text.empty() ? row->text : txt("not_installed"));
        const QColor color = row ? ui::module_row_color(row->state) : GREY;
        _set_row(name, to_qt(txt("version_prefix") + " " + version), text, color);
    }
    message_->setText(to_qt(report.message));
    // Must come before the button logic, which turns all three buttons off while the panel is
    // busy.
    _set_settings_busy(false);
    _apply_update_button_logic();
}

// Chooses the buttons from what is installed now and from the last suggested action. Missing tools
// take precedence: with ffprobe absent and "update" stored, download is offered if an install is
// possible, and check and update are off. With nothing missing, "update" enables check and update,
// and "none" enables check alone.
void ToolStatusPanel::_apply_update_button_logic() {
    if (settings_busy_ || module_update_running_) {
        for (auto* button : {check_button_, download_button_, update_button_})
            button->setEnabled(false);
        return;
    }
    bool missing = false;
    bool installable = true;
    try {
        const auto report = local_report();
        // The presence of the magika row in the report tells whether that tool belongs to the set
        // to be examined.
        const bool magika_enabled = report.row("magika") != nullptr;
        for (const auto& [name, row] : report.rows)
            if (plugins::is_required_tool(name, magika_enabled) && !row.installed) missing = true;
        installable = report.can_install;
    } catch (...) {
        // If the installation cannot be inspected, nothing is treated as missing and the stored
        // action decides.
        missing = false;
    }
    const std::string& action = last_update_action_;
    bool check = true, download = false, update = false;
    if (missing) {
        // Where no download fits this platform, the distribution's packages fill the gap.
        check = false;
        download = installable;
    } else if (action == "download") {
        download = true;
    } else if (action == "update") {
        update = true;
    }
    check_button_->setEnabled(check);
    download_button_->setEnabled(download);
    update_button_->setEnabled(update);
}

void ToolStatusPanel::_set_settings_busy(bool active, const std::optional<std::string>& message) {
    // Remembered before the flag is overwritten, so listeners hear about real changes alone and a
    // repeated call with the same state only updates the display.
    const bool changed = settings_busy_ != active;
    settings_busy_ = active;
    if (message) message_->setText(to_qt(*message));
    if (active) {
        // A range from 0 to 0 makes Qt show a moving bar without a percentage, as the duration is
        // unknown.
        activity_->setRange(0, 0);
    } else {
        activity_->setRange(0, 100);
        activity_->setValue(0);
    }
    // Works in one direction: going idle does not turn the buttons on again. That is left to
    // _apply_update_button_logic, which knows which of them apply.
    if (active)
        for (auto* button : {check_button_, download_button_, update_button_})
            button->setEnabled(false);
    if (changed && on_busy_changed) on_busy_changed(active);
}

std::string ToolStatusPanel::_friendly_remote_error(std::string_view text) const {
    return plugins::_friendly_update_error_message(host_.texts(), text);
}

// Settles the action, saves the paths on the screen and then starts the module update. The steps
// that can refuse come before the busy state is set, so an early return leaves nothing to undo.
void ToolStatusPanel::install_or_update_ff() {
    std::string action = last_update_action_;
    try {
        const auto report = local_report();
        // One missing tool of the three is enough to turn an update, or no action at all, into a
        // download. If the check throws, the action held at that point stays.
        for (const char* name : {"ffmpeg", "ffprobe", "mediainfo"})
            if (const auto* row = report.row(name); !row || !row->installed) action = "download";
    } catch (...) {
    }
    if (action != "update" && action != "download") {
        dialogs_.show_info(this, to_qt(std::string(core::APP_TITLE)),
                           to_qt(txt("update_action_not_available")));
        return;
    }
    // The dialog's unsaved entries win when they can be read; otherwise the paths known to the
    // host are used.
    const auto [ffmpeg, ffprobe] =
        dialog_ffmpeg_paths ? dialog_ffmpeg_paths()
                            : std::pair{host_.tool_paths().ffmpeg, host_.tool_paths().ffprobe};
    const auto trim = [](std::string text) {
        const auto start = text.find_first_not_of(" \t\r\n");
        if (start == std::string::npos) return std::string();
        return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
    };
    // Saved before the install, so the update works with the paths the user sees. When the write
    // fails, nothing is installed.
    if (const Status written = host_.apply_ffmpeg_paths_and_save(trim(ffmpeg), trim(ffprobe));
        !written) {
        dialogs_.show_error(this, to_qt(std::string(core::APP_TITLE)),
                            to_qt(txt("settings_write_failed_before_install",
                                      {{"error", written.error().message}})));
        return;
    }
    // Set before the busy call, so a listener notified from there already finds the update marked
    // as running.
    module_update_running_ = true;
    _set_settings_busy(true, txt("update_processing"));
    _apply_update_button_logic();
    try {
        // The update may end after the dialog has closed. The guarded pointer is then null and the
        // result is dropped, where a plain pointer would dangle.
        QPointer<ToolStatusPanel> self(this);
        host_.run_module_update(
            [self](bool success) {
                if (self) self->_on_update_finish(success);
            },
            window());
    } catch (...) {
        // A start that throws is finished like a failed update, which releases the panel again.
        _on_update_finish(false);
    }
}

// Both flags are cleared before the local refresh, which would otherwise return early and leave
// the old rows and disabled buttons. The warning follows last, over a panel that already shows the
// current state.
void ToolStatusPanel::_on_update_finish(bool success) {
    module_update_running_ = false;
    last_update_action_ = "none";
    _set_settings_busy(false);
    refresh_ff_module_status(false);
    if (success) return;
    // The host's own message is preferred; a general text steps in when it is empty, so the
    // warning has content.
    std::string message = host_.last_update_message();
    if (message.empty()) message = txt("module_download_failed_short");
    dialogs_.show_warning(this, to_qt(txt("module_download_failed_title")), to_qt(message));
}

}  // namespace mq::preferences
