/*
 * Drives one tool update from the busy state to the finish callback. The GUI thread prepares a job
 * and hands it to a worker, whose progress, settings changes, log entries and outcome come back as
 * calls posted to the mailbox. _complete_module_update then releases the busy state and reports
 * the result. In start-up modal mode a dialog shows the progress, and success passes through
 * _finalize_startup_update_dialog, reached from the dialog or a timer. Cleanup steps run inside
 * ignoring_errors so that one failure does not stop the later ones.
 */
#include "ui/tools/module_update_run.h"

#include <fmt/format.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "core/constants.h"
#include "core/ignore_errors.h"
#include "core/ui_state_machine.h"
#include "plugins/update_errors.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/gui_mailbox.h"
#include "ui/tools/startup_update_dialog.h"

namespace mq::ui {

// The mailbox is bound to receiver_, which is declared before mailbox_ in the class and is
// therefore constructed first. Keep that order.
ModuleUpdateRun::ModuleUpdateRun(ModuleUpdateHost& host, core::UiStateMachine& ui_state,
                                 Dialogs& dialogs, core::Scheduler& scheduler)
    : host_(host),
      ui_state_(ui_state),
      dialogs_(dialogs),
      timer_(scheduler),
      mailbox_(GuiMailbox::make(&receiver_)) {}

// The mailbox closes first, because posted calls hold a plain pointer to this run. Destroying the
// dialog then also cancels the auto-close timer, whose callback captures this as well.
ModuleUpdateRun::~ModuleUpdateRun() {
    mailbox_->close();
    core::ignoring_errors([&] { _destroy_startup_update_dialog(); });
}

StartupUpdateDialog* ModuleUpdateRun::dialog() const {
    return dialog_.data();
}

std::string ModuleUpdateRun::tr(std::string_view key, const core::TextParams& params) const {
    return host_.texts().tr(key, params);
}

// Failures are reported in two ways. If the dialog cannot be built, on_finish is dropped uncalled
// and the exception reaches the caller. If preparing the job fails, the error is shown, on_finish
// gets false and the call returns normally.
void ModuleUpdateRun::run_module_update_dialog(FinishFn on_finish, QWidget* parent_window,
                                               bool show_error_dialog, bool startup_modal) {
    last_update_status = "running";
    last_update_message = tr("external_modules_processing");
    dialog_.clear();
    auto_close_job_.reset();
    on_finish_ = std::move(on_finish);
    // Rearms the guard in _finalize_startup_update_dialog, which would otherwise ignore the
    // success of a second run.
    finalized_ = false;
    core::ignoring_errors(
        [&] { ui_state_.set_ui_state(core::BusyState::update_running, "ff_update_start"); });

    if (startup_modal) {
        try {
            build_dialog();
        } catch (...) {
            core::ignoring_errors([&] {
                host_.log_exception("STARTUP_MODAL: dialog setup failed", std::current_exception());
            });
            _destroy_startup_update_dialog();
            core::ignoring_errors(
                [&] { ui_state_.set_ui_state(core::BusyState::idle, "ff_update_prepare_failed"); });
            on_finish_ = nullptr;
            // Rethrows the original exception: errors swallowed by the cleanup above were handled
            // inside it and do not replace the current one.
            throw;
        }
    }

    ModuleUpdateJob job;
    try {
        job = host_.prepare_module_update();
    } catch (...) {
        const std::string error = plugins::error_text(std::current_exception());
        last_update_status = "failed";
        last_update_message = error;
        core::ignoring_errors(
            [&] { ui_state_.set_ui_state(core::BusyState::idle, "ff_update_prepare_failed"); });
        _destroy_startup_update_dialog();
        // The main window is revealed before the error box opens, since it may be the owner of
        // that box.
        if (_startup_update_restore_root) {
            core::ignoring_errors([&] { host_.show_root_plain(); });
            _startup_update_restore_root = false;
        }
        const QString title = to_qt(std::string(core::APP_TITLE));
        const QString text = to_qt(tr("ff_manager_unavailable", {{"error", error}}));
        try {
            dialogs_.show_error(parent_window ? parent_window : host_.main_window(), title, text);
        } catch (...) {
            // Second attempt without an owner, in case the first failed because of the parent
            // window. If this fails too, the run still goes on to call_finish.
            core::ignoring_errors([&] { dialogs_.show_error(nullptr, title, text); });
        }
        call_finish(false);
        return;
    }

    if (startup_modal) host_.log_info("STARTUP_MODAL: worker scheduled");
    start_worker(std::move(job), parent_window, show_error_dialog, startup_modal);
}

void ModuleUpdateRun::build_dialog() {
    host_.log_info("STARTUP_MODAL: begin dialog setup");
    // Set before the dialog exists, so the flag stays true when a later step of the build throws.
    _startup_update_restore_root = true;
    host_.log_info("STARTUP_MODAL: root remains withdrawn before dialog");
    if (fail_dialog_build_) throw std::runtime_error("Startdialog konnte nicht erstellt werden");

    QWidget* splash = host_.splash_window();
    auto* dialog =
        new StartupUpdateDialog(splash ? splash : host_.main_window(), to_qt(tr("ff_update_title")),
                                to_qt(tr("external_modules_processing")),
                                to_qt(tr("update_stage_download_modules")), to_qt(tr("ok")));
    // Stored at once, so that the caller's cleanup finds and removes the dialog if a later step
    // throws.
    dialog_ = dialog;
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the size counts as 0 by 0. The halves below then turn negative and
    // are clamped to 0, which puts the dialog in the top left corner; a screen smaller than the
    // dialog ends the same way.
    const QSize area = screen ? screen->geometry().size() : QSize(0, 0);
    const int x = std::max((area.width() - StartupUpdateDialog::WIDTH) / 2, 0);
    const int y = std::max((area.height() - StartupUpdateDialog::HEIGHT) / 2, 0);
    dialog->move(x, y);
    host_.log_info(fmt::format("STARTUP_MODAL: geometry={}x{}+{}+{}", StartupUpdateDialog::WIDTH,
                               StartupUpdateDialog::HEIGHT, x, y));
    // The modal grab: every other window of the program takes no input while it is open.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    // Lets the dialog appear now: prepare_module_update runs next on this same thread, and nothing
    // is painted until control returns to the event loop.
    QCoreApplication::processEvents();
    host_.log_info("STARTUP_MODAL: dialog visible (without wait_visibility)");
    host_.log_info(dialog->isModal() || dialog->windowModality() == Qt::ApplicationModal
                       ? "STARTUP_MODAL: grab_set active"
                       : "STARTUP_MODAL: grab_set failed");
    if (splash) {
        core::ignoring_errors([&] {
            // Changing a window flag hides a visible widget, hence the show() that follows. The
            // dialog is raised again afterwards because showing the splash may change the stacking
            // order.
            splash->setWindowFlag(Qt::WindowStaysOnTopHint, false);
            splash->show();
            splash->lower();
            splash->repaint();
            dialog->raise();
            dialog->activateWindow();
            host_.log_info("STARTUP_MODAL: splash remains visible behind startup download dialog");
        });
    }
}

// Packs what the worker needs into copyable closures. They carry self as a plain pointer, which is
// dereferenced just inside calls posted to the mailbox, on the GUI thread. A new hook must keep to
// that pattern.
void ModuleUpdateRun::start_worker(ModuleUpdateJob job, QWidget* parent_window,
                                   bool show_error_dialog, bool startup_modal) {
    // The parent may be closed while the worker runs. The pointer then reads as null on
    // completion, and the main window takes its place as owner.
    QPointer<QWidget> parent(parent_window);
    auto shared_job = std::make_shared<ModuleUpdateJob>(std::move(job));
    auto mailbox = mailbox_;
    ModuleUpdateRun* self = this;
    if (startup_modal) {
        // The callback is stored inside the job's own request, so it captures the texts and not
        // shared_job; capturing the job would form a reference cycle that never frees it.
        auto texts = shared_job->texts;
        shared_job->request.progress = [mailbox, self,
                                        texts](const plugins::InstallProgressEvent& event) {
            try {
                _update_startup_progress(mailbox, self, event, *texts);
            } catch (...) {
            }
        };
    }
    plugins::ModuleUpdateHooks hooks;
    // The strings are copied into the posted call, because the references may no longer be valid
    // when the GUI thread runs it.
    hooks.set_tool_path = [mailbox, self](const std::string& setting, const std::string& value) {
        mailbox->post([self, setting, value] {
            core::ignoring_errors([&] { self->host_.set_tool_path_and_save(setting, value); });
        });
    };
    hooks.log_exception = [mailbox, self](const std::string& context, std::exception_ptr error) {
        mailbox->post([self, context, error] { self->host_.log_exception(context, error); });
    };
    // An exception from the worker becomes a failed outcome, so both paths end in the same
    // completion call. Without it the busy state would stay at update_running.
    auto body = [mailbox, self, shared_job, hooks, parent, show_error_dialog, startup_modal] {
        Outcome outcome;
        try {
            auto result = plugins::run_module_update_worker(*shared_job->status, *shared_job->texts,
                                                            shared_job->request, hooks);
            outcome = {result.success, result.message};
        } catch (...) {
            hooks.log_exception("Fehler im Update-Worker", std::current_exception());
            outcome = {false,
                       plugins::_friendly_update_error_message(
                           *shared_job->texts, plugins::error_text(std::current_exception()))};
        }
        // Dropped when the run is gone: nothing of the worker touches a widget.
        mailbox->post([self, outcome, parent, show_error_dialog, startup_modal] {
            self->_complete_module_update(outcome, parent.data(), show_error_dialog, startup_modal);
        });
    };
    nlohmann::ordered_json metadata{{"startup_modal", startup_modal}};
    host_.start_worker(std::move(body), "FFmpegUpdateWorker", "FFmpeg-Update", metadata);
}

// Runs on the worker thread, which is why it is static and takes the texts as an argument. Text
// and bar value are worked out here; the dialog is touched in the posted call. Events of other
// kinds are ignored.
void ModuleUpdateRun::_update_startup_progress(const std::shared_ptr<GuiMailbox>& mailbox,
                                               ModuleUpdateRun* run,
                                               const plugins::InstallProgressEvent& event,
                                               const core::Texts& texts) {
    if (event.kind == "status") {
        const std::string text = plugins::_translate_status_key(texts, event.status_key);
        const auto bar = plugins::update_status_bar_value(event.status_key);
        mailbox->post([run, text, bar] {
            run->host_.log_info("STARTUP_MODAL: status_step=" + text);
            if (!run->dialog_) return;
            run->dialog_->set_status(to_qt(text));
            // A status key without a bar value changes the text and leaves the bar where it was.
            if (bar) run->dialog_->set_bar(*bar);
        });
    } else if (event.kind == "download") {
        const int bar = plugins::update_download_bar_value(event.received, event.total);
        const std::string text = texts.tr("update_stage_download_modules");
        mailbox->post([run, text, bar] {
            if (!run->dialog_) return;
            run->dialog_->set_status(to_qt(text));
            run->dialog_->set_bar(bar);
        });
    }
}

// Runs on the GUI thread once the worker is done. Modal success returns early and leaves the
// finish callback to the finalize step; the other branches call it here. If the dialog has already
// vanished, a modal run ends like an ordinary one.
void ModuleUpdateRun::_complete_module_update(const Outcome& outcome, QWidget* parent_window,
                                              bool show_error_dialog, bool startup_modal) {
    last_update_status = outcome.success ? "success" : "failed";
    last_update_message = outcome.message;
    try {
        if (ui_state_.current() == core::BusyState::shutdown_pending)
            ui_state_.set_ui_state(core::BusyState::idle, "ff_update_finished");
        else
            ui_state_.finish_ui_state(core::BusyState::update_running, "ff_update_finished");
    } catch (...) {
        core::ignoring_errors(
            [&] { ui_state_.set_ui_state(core::BusyState::idle, "ff_update_finished_fallback"); });
    }
    std::string message = last_update_message;
    // The generic text serves the message box alone; last_update_message keeps the empty string.
    if (message.empty()) message = tr(outcome.success ? "update_success" : "update_failed_short");
    if (!startup_modal) core::ignoring_errors([&] { host_.clear_status_line(); });

    if (startup_modal && dialog_) {
        if (outcome.success) {
            dialog_->set_status(to_qt(tr("update_download_complete")));
            dialog_->set_bar(100);
            // Two routes now lead to the finalize step, the dialog itself and the timer. Whichever
            // comes first does the work, and finalized_ turns the other into a no-op.
            dialog_->allow_finalize([this] { _finalize_startup_update_dialog(); });
            const core::TimerId job = timer_.start(AUTO_CLOSE_MS, [this] {
                // The timer has already fired, so its id is forgotten first; otherwise the cleanup
                // would try to cancel it.
                auto_close_job_.reset();
                _finalize_startup_update_dialog();
            });
            // An id of 0 means no timer was started. The dialog then stays open until it triggers
            // the finalize step itself.
            if (job != 0) auto_close_job_ = job;
            return;
        }
        // The topmost modal dialog has to go before the warning opens, or it could cover the box
        // and block its input. The false below reveals the main window without scheduling update
        // checks.
        _destroy_startup_update_dialog();
        if (_startup_update_restore_root) {
            core::ignoring_errors([&] { host_.show_root_window(false); });
            _startup_update_restore_root = false;
        }
        if (show_error_dialog) show_failure_box(host_.main_window(), message);
        call_finish(false);
        return;
    }
    if (!outcome.success && show_error_dialog)
        show_failure_box(parent_window ? parent_window : host_.main_window(), message);
    call_finish(outcome.success);
}

void ModuleUpdateRun::show_failure_box(QWidget* owner, const std::string& message) {
    const QString title = to_qt(plugins::_friendly_update_error_title(host_.texts(), message));
    try {
        dialogs_.show_warning(owner, title, to_qt(message));
    } catch (...) {
        core::ignoring_errors([&] { dialogs_.show_warning(nullptr, title, to_qt(message)); });
    }
}

void ModuleUpdateRun::call_finish(bool success) {
    // The callback is moved out and the member cleared before the call, so a nested or repeated
    // call_finish finds nothing and the callback runs at most once per run. The explicit null is
    // needed because a moved-from std::function has an unspecified state.
    FinishFn finish = std::move(on_finish_);
    on_finish_ = nullptr;
    if (finish) core::ignoring_errors([&] { finish(success); });
}

// Order matters to callers: the finish callback runs while the dialog still exists, then the
// dialog goes, the main window appears with update checks scheduled, and last comes the
// post-finalize callback.
void ModuleUpdateRun::_finalize_startup_update_dialog() {
    if (finalized_) return;
    finalized_ = true;
    call_finish(true);
    _destroy_startup_update_dialog();
    if (_startup_update_restore_root) {
        core::ignoring_errors([&] { host_.show_root_window(true); });
        _startup_update_restore_root = false;
    }
    auto callback = std::move(_post_finalize_callback);
    _post_finalize_callback = nullptr;
    if (!callback) return;
    // The callback gets 50 ms of delay. If no timer can be started it runs directly, so it is not
    // lost.
    if (timer_.start(50, callback) == 0) core::ignoring_errors(callback);
}

// May be called repeatedly and without a dialog: the timer id and the pointer are cleared as they
// are used, so a second call does nothing.
void ModuleUpdateRun::_destroy_startup_update_dialog() {
    if (auto_close_job_) {
        const auto job = *auto_close_job_;
        auto_close_job_.reset();
        timer_.cancel(job);
    }
    StartupUpdateDialog* dialog = dialog_.data();
    // Cleared before hiding, so code triggered by the hide already sees no dialog.
    dialog_.clear();
    if (!dialog) return;
    core::ignoring_errors([&] { dialog->hide(); });
    // Deletion waits for the event loop because this can run from the dialog's own finalize
    // callback, where an immediate delete would destroy the object still executing.
    core::ignoring_errors([&] { dialog->deleteLater(); });
}

}  // namespace mq::ui
