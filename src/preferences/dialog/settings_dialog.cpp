/*
 * Builds the settings window, fills its tab pages from the host's current settings, fits it to the
 * screen and keeps it open while tool work runs. The constructor lays out every page but leaves
 * two places empty: the storage page and a slot on the tools page. open_settings() has those
 * filled by attach_storage_and_tool_panel() and then calls present(), which needs the finished
 * content because it measures the window before showing it. Closing by button, Esc or window frame
 * ends in closeEvent(), which asks the tool panel whether it is busy. An accepted close deletes
 * the dialog.
 */
#include "preferences/dialog/settings_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "core/constants.h"
#include "core/display_names.h"
#include "core/settings.h"
#include "core/texts.h"
#include "preferences/dialog/settings_host.h"
#include "preferences/dialog/zebra_rows.h"
#include "preferences/storage/dialog_parts.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/theme.h"

namespace mq::preferences {

namespace {

// A tab page that asks for its content's full size but can be made smaller, scrolling what
// no longer fits (the dialog's height is limited by the screen).
class PageScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // Works out the size from the page inside, since a plain scroll area does not ask for its
    // content's full size. The dialog's own hint, read in apply_size(), builds on this value.
    QSize sizeHint() const override {
        if (!widget()) return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        // A page's minimum can exceed its hint (a group box with a wrapped title or text).
        QSize hint = widget()->sizeHint().expandedTo(widget()->minimumSizeHint());
        // Wrapped text gets taller as it gets narrower, so the height is asked again for the
        // chosen width. The larger of the two wins: a hint of 400 with 460 needed at that width
        // gives 460.
        if (widget()->hasHeightForWidth())
            hint.setHeight(std::max(hint.height(), widget()->heightForWidth(hint.width())));
        return hint + QSize(frame, frame);
    }
    // A fixed small minimum lets the layout press a page below its content's height; without it a
    // tall page could force the window past the screen.
    QSize minimumSizeHint() const override { return {120, 80}; }
};

// An entry that asks for a width of `chars` characters but can shrink with the window.
class CharEntry : public QLineEdit {
public:
    // `chars` only steers the requested width; it sets no limit on the length of the text.
    CharEntry(const QString& text, int chars, QWidget* parent)
        : QLineEdit(text, parent), chars_(chars) {}
    // The 12 here is added to a finished width, while the 12 in minimumSizeHint() is a number of
    // characters.
    QSize sizeHint() const override {
        return {char_width(this, chars_) + 12, QLineEdit::sizeHint().height()};
    }
    QSize minimumSizeHint() const override {
        return {char_width(this, 12), QLineEdit::minimumSizeHint().height()};
    }

private:
    int chars_;
};

// Calls `name` once per code and keeps the order of `codes`, so entry 0 of a combo box belongs to
// the first code given. The callback must take the texts and a code, which is why the language
// list is put together by hand in build_display_tab().
QStringList display_names(const core::Texts& texts,
                          std::string (*name)(const core::Texts&, std::string_view),
                          std::initializer_list<std::string_view> codes) {
    QStringList out;
    for (std::string_view code : codes) out << to_qt(name(texts, code));
    return out;
}

}  // namespace

// The row colours are picked once from the design mode stored at this moment. The host is used
// throughout the dialog's life, so it has to outlive the dialog. The layout comes last because it
// reads both.
SettingsDialog::SettingsDialog(SettingsHost& host, QWidget* parent)
    : QDialog(parent),
      host_(host),
      zebra_(_settings_zebra_palette(host.settings().values().design_mode)) {
    setObjectName("settings_dialog");
    // Qt deletes the dialog after an accepted close, so callers must neither delete it themselves
    // nor use a plain pointer to it afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("settings_title"));
    setWindowModality(Qt::ApplicationModal);
    setSizeGripEnabled(false);
    _build_dialog_ui();
}

SettingsDialog::~SettingsDialog() = default;

// Hides QObject::tr: keys are looked up in the host's texts, not in Qt's translation files.
QString SettingsDialog::tr(const char* key) const {
    return to_qt(host_.texts().tr(key));
}

// Returns the inner page, not the scroll area that becomes the tab. The page's layout is a
// QGridLayout, and the tab builders and set_storage_tab() cast to that type unchecked, so a
// different layout here would break them.
QWidget* SettingsDialog::add_page(const char* title_key, int horizontal_padding) {
    auto* page = new QFrame();
    // The count is read before addTab(), so the first page is settings_page_0 and the second
    // settings_page_1. The names must differ because the style rule below selects by name.
    page->setObjectName(QString("settings_page_%1").arg(notebook_->count()));
    // Selecting by object name keeps the background and border rule off the frames nested in the
    // page.
    page->setStyleSheet(QString("QFrame#%1 { background-color: %2; border: 0; }")
                            .arg(page->objectName(), zebra_.base));
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(horizontal_padding, 20, horizontal_padding, 20);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    auto* scroll = new PageScroll();
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the page grow with the visible area; otherwise it would keep its own size and the
    // stretch column would have no spare width to hand out.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        QString("QScrollArea { background-color: %1; border: 0; }").arg(zebra_.base));
    scroll->setWidget(page);
    // "&" marks a mnemonic in tab titles; "Anzeige & Design" shows its ampersand.
    notebook_->addTab(scroll, tr(title_key).replace("&", "&&"));
    return page;
}

// The order of the add_page() calls is the order of the tabs and also decides the number in each
// page's object name. Inserting a page in the middle renames those after it.
void SettingsDialog::_build_dialog_ui() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(0);

    notebook_ = new QTabWidget(this);
    notebook_->setObjectName("settings_notebook");
    ui::set_named_style(notebook_, "MQX");
    notebook_->setDocumentMode(false);
    outer->addWidget(notebook_, 1);

    build_check_tab(add_page("settings_tab_check_test"));
    build_display_tab(add_page("settings_tab_display"));
    build_tools_tab(add_page("settings_tab_tools", 12));
    build_updates_tab(add_page("settings_tab_updates"));
    // Stays empty here; set_storage_tab() puts its widget into this page's grid.
    storage_page_ = add_page("settings_tab_storage");

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 16, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    save_button_ = new QPushButton(tr("save"), this);
    save_button_->setObjectName("save_button");
    cancel_button_ = new QPushButton(tr("cancel"), this);
    cancel_button_->setObjectName("cancel_button");
    buttons->addWidget(save_button_);
    buttons->addWidget(cancel_button_);
    outer->addLayout(buttons);
    // Push buttons in a QDialog are auto-default, so Enter in a text entry could press one.
    // Switching this off keeps Enter from saving or closing by accident.
    save_button_->setAutoDefault(false);
    cancel_button_->setAutoDefault(false);
    connect(save_button_, &QPushButton::clicked, this, [this] { save(); });
    // Goes through close() so that closeEvent() can refuse while the tool panel is busy.
    connect(cancel_button_, &QPushButton::clicked, this, [this] { close(); });

    // Has to follow build_check_tab(), which creates the check button it changes.
    disable_magika_unless_available();
}

// Combo boxes get display names, not stored codes. The current value and the list go through the
// same naming function, so the current text matches one of the entries when the stored code is
// among those listed. The flag after the row number is true on odd rows and gives the alternating
// shade.
void SettingsDialog::build_check_tab(QWidget* page) {
    const core::Texts& texts = host_.texts();
    const core::SettingValues& v = host_.settings().values();
    network_source_policy_combo_ = _zebra_combo_row(
        page, 0, false, zebra_, tr("network_source_policy"),
        to_qt(core::network_source_policy_display_name(texts, v.network_source_policy)),
        display_names(texts, core::network_source_policy_display_name, {"ignore", "warn", "block"}),
        "network_source_policy_combo");
    confirm_replace_check_ =
        _zebra_check_row(page, 1, true, zebra_, tr("confirm_replace_setting_label"),
                         v.confirm_replace, "confirm_replace_check");
    magika_enabled_check_ = _zebra_check_row(page, 2, false, zebra_, tr("magika_settings_label"),
                                             v.magika_enabled, "magika_enabled_check");
    strict_mode_check_ = _zebra_check_row(page, 3, true, zebra_, tr("strict_error_abort"),
                                          v.strict_mode, "strict_mode_check");
    default_cpu_mode_combo_ =
        _zebra_combo_row(page, 4, false, zebra_, tr("default_cpu_mode"),
                         to_qt(core::cpu_mode_display_name(texts, v.default_cpu_mode)),
                         display_names(texts, core::cpu_mode_display_name,
                                       {"Schonend", "Ausgeglichen", "High-Performance"}),
                         "default_cpu_mode_combo");
    timeout_entry_ = _zebra_entry_row(page, 5, true, zebra_, tr("timeout_seconds"),
                                      to_qt(v.timeout), "timeout_entry");
    log_limit_entry_ = _zebra_entry_row(page, 6, false, zebra_, tr("max_log_lines"),
                                        to_qt(v.log_limit), "log_limit_entry");
    // The empty row after the last one takes all spare height, which keeps the rows above together
    // at the top. A row added to the tab must move this number along.
    static_cast<QGridLayout*>(page->layout())->setRowStretch(7, 1);
}

void SettingsDialog::build_display_tab(QWidget* page) {
    const core::Texts& texts = host_.texts();
    const core::SettingValues& v = host_.settings().values();
    preview_mode_combo_ =
        _zebra_combo_row(page, 0, false, zebra_, tr("preview_mode"),
                         to_qt(core::preview_mode_display_name(texts, v.preview_mode)),
                         display_names(texts, core::preview_mode_display_name,
                                       {"standard", "poster", "thumbnail", "auto", "slideshow"}),
                         "preview_mode_combo");
    // The native names appear in the order of SUPPORTED_LANGUAGES, whatever language the window
    // itself is shown in.
    QStringList languages;
    for (const auto& [code, native_name] : core::SUPPORTED_LANGUAGES) {
        (void)code;
        languages << to_qt(std::string(native_name));
    }
    language_combo_ = _zebra_combo_row(page, 1, true, zebra_, tr("language"),
                                       to_qt(core::language_display_name(v.language)), languages,
                                       "language_combo");
    // An empty stored value is shown as design_dark, so the combo box starts on a listed entry.
    const std::string design = v.design_mode.empty() ? "design_dark" : v.design_mode;
    design_mode_combo_ = _zebra_combo_row(page, 2, false, zebra_, tr("design_mode"),
                                          to_qt(core::design_mode_display_name(texts, design)),
                                          display_names(texts, core::design_mode_display_name,
                                                        {"design_dark", "windows_classic", "plex"}),
                                          "design_mode_combo");
    compact_mode_combo_ = _zebra_combo_row(
        page, 3, true, zebra_, tr("compact_mode"),
        to_qt(core::compact_mode_display_name(texts, host_.settings().compact_mode())),
        display_names(texts, core::compact_mode_display_name, {"auto", "on", "off"}),
        "compact_mode_combo");
    static_cast<QGridLayout*>(page->layout())->setRowStretch(4, 1);
}

// Stacks the path table, the slot for the tool status panel and one check row in grid rows 1 to 3,
// with the spare height below them.
void SettingsDialog::build_tools_tab(QWidget* page) {
    auto* grid = static_cast<QGridLayout*>(page->layout());
    const core::SettingValues& v = host_.settings().values();

    auto* paths = new QFrame(page);
    paths->setObjectName("tool_paths_frame");
    auto* paths_grid = new QGridLayout(paths);
    paths_grid->setContentsMargins(0, 0, 0, 0);
    paths_grid->setHorizontalSpacing(0);
    paths_grid->setVerticalSpacing(6);
    paths_grid->setColumnMinimumWidth(0, 100);
    paths_grid->setColumnStretch(1, 1);
    paths_grid->setColumnMinimumWidth(2, 92);

    // One line of the path table. `entry` points at the dialog member that receives the created
    // field, so the loop can fill a different member on each pass.
    struct PathRow {
        const char* label_key;
        std::string text;
        const char* suggested;  // empty: the planned component, disabled
        const char* name;
        QLineEdit** entry;
    };
    const PathRow rows[] = {
        {"ffmpeg_label", v.ffmpeg, "ffmpeg.exe", "ffmpeg", &ffmpeg_entry_},
        {"ffprobe_label", v.ffprobe, "ffprobe.exe", "ffprobe", &ffprobe_entry_},
        {"vlc_planned_label", host_.texts().tr("planned_component"), "", "vlc", &vlc_entry_},
        {"mediainfo_planned_label", v.mediainfo, "MediaInfo.exe", "mediainfo", &mediainfo_entry_},
    };
    int r = 0;
    for (const PathRow& row : rows) {
        auto* label = new QLabel(tr(row.label_key), paths);
        paths_grid->addWidget(label, r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        auto* entry = new CharEntry(to_qt(row.text), 92, paths);
        entry->setObjectName(QString("%1_entry").arg(row.name));
        ui::set_named_style(entry, "Settings");
        entry->setTextMargins(0, 3, 0, 3);
        auto* entry_box = new QHBoxLayout();
        entry_box->setContentsMargins(8, 0, 8, 0);
        entry_box->addWidget(entry);
        paths_grid->addLayout(entry_box, r, 1);
        auto* search = new QPushButton(tr("search"), paths);
        search->setObjectName(QString("%1_search_button").arg(row.name));
        search->setAutoDefault(false);
        ui::set_named_style(search, "Slim");
        paths_grid->addWidget(search, r, 2, Qt::AlignRight | Qt::AlignVCenter);
        search_buttons_.push_back(search);
        *row.entry = entry;
        // Only the planned component has no suggested name. Its field and button are switched off
        // and no click handler is connected.
        if (row.suggested[0] == '\0') {
            entry->setEnabled(false);
            search->setEnabled(false);
        } else {
            // The table ends with this function but a click comes later, so the handler keeps its
            // own copy of the name instead of referring to the row.
            const QString suggested = row.suggested;
            connect(search, &QPushButton::clicked, this,
                    [this, entry, suggested] { choose_tool(entry, suggested); });
        }
        ++r;
    }
    grid->setRowMinimumHeight(0, 0);
    grid->addWidget(paths, 1, 0);

    // An empty holder that fixes the panel's place between the paths and the check row;
    // set_tool_status_panel() can then add or replace the panel without touching the page's grid.
    tool_status_slot_ = new QWidget(page);
    tool_status_slot_->setObjectName("tool_status_slot");
    auto* slot_layout = new QVBoxLayout(tool_status_slot_);
    slot_layout->setContentsMargins(0, 10, 0, 0);
    slot_layout->setSpacing(0);
    grid->addWidget(tool_status_slot_, 2, 0);

    external_module_update_check_ = _zebra_check_row(
        page, 3, false, zebra_, tr("check_external_module_updates_on_start"),
        v.external_module_update_check_on_start, "external_module_startup_update_check");
    grid->setRowStretch(4, 1);
}

// Builds its row by hand because two controls share it: the check button on the left in column 0,
// the push button on the right in column 1.
void SettingsDialog::build_updates_tab(QWidget* page) {
    const ZebraRow row = _zebra_settings_row(page, 0, false, zebra_, 30);
    mediqor_update_check_ = _zebra_check_button(row, zebra_, tr("check_mediqor_updates_on_start"));
    mediqor_update_check_->setObjectName("mediqor_startup_update_check");
    mediqor_update_check_->setChecked(host_.settings().values().mediqor_update_check_on_start);
    _add_padded(row, mediqor_update_check_, 0, QMargins(14, 4, 8, 4),
                Qt::AlignLeft | Qt::AlignVCenter);
    check_update_now_button_ = new QPushButton(tr("check_mediqor_update_now"), row.frame);
    check_update_now_button_->setObjectName("check_mediqor_update_now_button");
    check_update_now_button_->setAutoDefault(false);
    ui::set_named_style(check_update_now_button_, "Slim");
    _add_padded(row, check_update_now_button_, 1, QMargins(8, 2, 14, 2),
                Qt::AlignRight | Qt::AlignVCenter);
    // Acts at once through the host and does not depend on the settings being saved.
    connect(check_update_now_button_, &QPushButton::clicked, this,
            [this] { host_.check_app_update_now(); });
    static_cast<QGridLayout*>(page->layout())->setRowStretch(1, 1);
}

// Disabling leaves the check mark as it is, so the stored choice stays visible even when it cannot
// be changed.
void SettingsDialog::disable_magika_unless_available() {
    try {
        if (!host_.magika_available()) magika_enabled_check_->setEnabled(false);
    } catch (const std::exception&) {
        // The test itself failed: the check button stays enabled.
    }
}

// Replaces the storage content; a null `tab` just removes it. The old widget goes through
// deleteLater(), so it survives until control returns to the event loop. `tab` must not be the
// widget already set, as that one is scheduled for deletion first. `part` is called later from
// present(), so it must stay valid as long as it is set.
void SettingsDialog::set_storage_tab(QWidget* tab, StorageTabPart* part) {
    if (storage_widget_) storage_widget_->deleteLater();
    storage_widget_ = tab;
    storage_part_ = part;
    if (!tab) return;
    tab->setParent(storage_page_);
    static_cast<QGridLayout*>(storage_page_->layout())->addWidget(tab, 0, 0);
}

// Follows the same rules as set_storage_tab(). It should run before present(), because the panel's
// height counts in the window's size and present() triggers its first refresh.
void SettingsDialog::set_tool_status_panel(QWidget* panel, ToolPanelPart* part) {
    if (tool_widget_) tool_widget_->deleteLater();
    tool_widget_ = panel;
    tool_part_ = part;
    if (!panel) return;
    panel->setParent(tool_status_slot_);
    tool_status_slot_->layout()->addWidget(panel);
}

// Fixes the width and, depending on the result of settings_dialog_size(), either fixes the height
// or leaves it adjustable within limits. Returns the size it worked with.
DialogSize SettingsDialog::apply_size(QSize screen) {
    DialogSize size;
    try {
        // Brings the layout up to date first; a panel added just before might otherwise be missing
        // from the size hint.
        layout()->activate();
        const QSize requested = sizeHint();
        size = settings_dialog_size(requested.width(), requested.height(), screen.width(),
                                    screen.height());
        setFixedWidth(size.width);
        if (size.height_resizable) {
            setMinimumHeight(size.min_height);
            // The upper limit is the content's full height, not the height chosen for the screen.
            // With a minimum of 500, a chosen height of 700 and content of 900, the window opens
            // at 700 and can be dragged between 500 and 900.
            setMaximumHeight(requested.height());
        } else {
            setFixedHeight(size.height);
        }
        resize(size.width, size.height);
    } catch (const std::exception&) {
        // Qt's own size stays.
    }
    return size;
}

// The order matters: refresh the panel, measure, centre the window with its final size, then show
// it. show() does not block, so this returns while the window is open.
void SettingsDialog::present() {
    // The panel's rows come with its first local refresh; the size is taken with them.
    if (tool_part_ && !tool_part_->refresh_ff_module_status_local()) {
        // A refresh that reports false gets a single second try after 120 ms, whose result is not
        // looked at. The part is tested again inside the timer because it may have been replaced
        // or cleared by then.
        QPointer<SettingsDialog> self(this);
        QTimer::singleShot(120, this, [self] {
            if (self && self->tool_part_) self->tool_part_->refresh_ff_module_status_local();
        });
    }
    // The main window's screen is preferred, as the dialog is not shown yet. If no screen is
    // found, sizing is skipped and Qt's own size remains.
    QScreen* screen = host_.main_window() ? host_.main_window()->screen() : this->screen();
    if (screen) apply_size(screen->geometry().size());
    host_.center_window(this);
    show();
    raise();
    activateWindow();
    if (storage_part_) {
        // The delay lets the event loop bring up the window before the inventory starts. A dialog
        // destroyed earlier cancels the call, since it is the timer's context object.
        QTimer::singleShot(50, this, [this] {
            if (storage_part_) storage_part_->start_inventory();
        });
    }
}

// Writes the chosen path into the entry and nowhere else; a cancelled file dialog returns an empty
// text and leaves the entry unchanged. The suggested name appears only in the dialog's title.
void SettingsDialog::choose_tool(QLineEdit* entry, const QString& suggested_name) {
#ifdef _WIN32
    const QString name = suggested_name;
    const QString filter = QString("%1 (*.exe);;%2 (*.*)").arg(tr("programs"), tr("all_files"));
#else
    // No ".exe" here: the tools are plain commands.
    QString name = suggested_name;
    // Cuts exactly the four characters of the ending just tested, so "ffprobe.exe" becomes
    // "ffprobe" and a name without the ending stays whole.
    if (name.endsWith(".exe", Qt::CaseInsensitive)) name.chop(4);
    const QString filter = QString("%1 (*);;%2 (*)").arg(tr("programs"), tr("all_files"));
#endif
    const QString title = to_qt(host_.texts().tr("select_tool_title", {{"name", to_std(name)}}));
    const QString chosen = host_.dialogs().choose_open_file(this, title, QString(), filter);
    if (!chosen.isEmpty()) entry->setText(chosen);
}

// Without a tool panel nothing can be running, so the dialog counts as free.
bool SettingsDialog::is_busy() const {
    return tool_part_ && tool_part_->is_busy();
}

// Ignoring the event keeps the window open and, because of WA_DeleteOnClose, also keeps the dialog
// alive while its panel works.
void SettingsDialog::closeEvent(QCloseEvent* event) {
    if (is_busy()) {
        event->ignore();
        return;
    }
    event->accept();
}

// Esc arrives here, and QDialog's version would hide the window without asking closeEvent().
// Calling close() applies the busy test to Esc too. This cannot loop, because closeEvent() here
// does not call the base version, which would call reject() again.
void SettingsDialog::reject() {
    close();
}

// Gathers the controls tied to the busy state; the combo boxes are not among them. Cancel is
// included, in line with closeEvent() refusing to close during that time. The pointers belong to
// the dialog and end with it.
std::vector<QWidget*> SettingsDialog::busy_controls() const {
    std::vector<QWidget*> out = {ffmpeg_entry_, ffprobe_entry_, mediainfo_entry_};
    out.insert(out.end(), search_buttons_.begin(), search_buttons_.end());
    out.insert(out.end(),
               {strict_mode_check_, magika_enabled_check_, timeout_entry_, log_limit_entry_,
                external_module_update_check_, mediqor_update_check_, confirm_replace_check_,
                check_update_now_button_, save_button_, cancel_button_});
    return out;
}

// Returns null after a "please wait" notice when the host is not idle, so callers must test the
// result. Otherwise the dialog is already visible on return and deletes itself when closed.
SettingsDialog* open_settings(SettingsHost& host) {
    if (!host.ui_is_idle()) {
        host.dialogs().show_info(nullptr, to_qt(std::string(core::APP_TITLE)),
                                 to_qt(host.texts().tr("please_wait")));
        return nullptr;
    }
    auto* dialog = new SettingsDialog(host, host.main_window());
    // Must come before present(), which measures the window with the attached parts and starts
    // their first refresh and inventory.
    attach_storage_and_tool_panel(*dialog, host);
    dialog->present();
    return dialog;
}

}  // namespace mq::preferences
