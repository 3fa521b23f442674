// Renders the campaign's windows in one design and language into PNG files (the welcome
// window's five states, the registration form, its confirmation, the success window locked
// and unlocked) and writes the certificate PDF. Usage: mq_campaign_window_shots OUT DESIGN LANG
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <filesystem>
#include <memory>

#include "campaign/tester_module.h"
#include "campaign/ui/registration_dialog.h"
#include "campaign/ui/registration_success.h"
#include "campaign/ui/welcome_dialog.h"
#include "campaign/ui/window_kit.h"
#include "support/shot_run.h"

namespace fs = std::filesystem;
using namespace mq::campaign;
using namespace mq::campaign::ui;

namespace {

// Reports of background jobs go nowhere: the pictures show states set by hand.
struct DroppingGui : mq::core::GuiDispatcher {
    // The function is discarded without being run, so no background result can change a window
    // between two pictures.
    void post_to_gui(std::function<void()>) override {}
};

}  // namespace

// The windows are driven through their own methods, one state after another, and a picture is
// saved after each step. The order matters, because each state is reached from the one before it.
int main(int argc, char** argv) {
    const auto run = mq::test::ShotRun::start(argc, argv);
    // Without a usable run there is no application object and no output folder, so the program
    // ends with code 2.
    if (!run) return 2;
    const auto& [app, out, design, language] = *run;
    const mq::core::Texts texts = run->texts();
    const fs::path data = out / ".shots_data";
    // Removes what an interrupted earlier run may have left, so the module starts with no old
    // data.
    fs::remove_all(data);

    json settings = {{"campaign_endpoints", {{"admin_email", "tester@mediqor.app"}}}};
    TesterStore store(settings, [] { return mq::Status(mq::Ok{}); });
    DroppingGui gui;
    TesterModule::Deps deps;
    deps.store = &store;
    deps.gui = &gui;
    deps.user_data_dir = data;
    // Each fetch fails at once with an error, so the pictures do not depend on a network.
    deps.fetch = [](const std::string&, std::chrono::milliseconds) -> mq::Result<std::string> {
        return mq::make_error("offline", "no network in pictures");
    };
    TesterModule module(std::move(deps));
    QWidget main;
    main.resize(1000, 700);

    CampaignServices services;
    services.module = &module;
    services.main_window = &main;
    // Captures by reference: the texts, like the module and the main window, live until main
    // returns and so outlast the windows.
    services.tr = [&](std::string_view key, const mq::core::TextParams& params) {
        return texts.tr(key, params);
    };
    services.design_mode = design;
    services.language = language;
    services.machine_id = "MQ-7F3A9C2B";
    services.resource_path = [](std::string_view name) {
        return fs::path(MQ_SOURCE_DIR) / "assets" / fs::path(std::string(name));
    };
    services.open_url = [](const std::string&) { return true; };
    services.open_file = [](const fs::path&) { return true; };
    const std::string tag = design + "_" + language;

    auto* welcome = show_welcome_dialog(services);
    mq::test::save_shot(welcome, out / ("welcome_1_prompt_" + tag + ".png"));
    welcome->_start_download();
    // The three values agree: 370000 of 1000000 bytes is 37 percent.
    welcome->_on_progress(37, 370000, 1000000);
    mq::test::save_shot(welcome, out / ("welcome_2_downloading_" + tag + ".png"));
    welcome->_on_done(true);
    mq::test::save_shot(welcome, out / ("welcome_3_ready_" + tag + ".png"));
    // The same window goes from ready to error, so the pictures need only one dialog.
    welcome->_on_done(false);
    mq::test::save_shot(welcome, out / ("welcome_4_error_" + tag + ".png"));
    welcome->_on_pack_update_state("update");
    mq::test::save_shot(welcome, out / ("welcome_5_updating_" + tag + ".png"));
    // The module is stopped before the window closes. The services still point to it and are
    // handed to the registration windows below, so the object itself has to stay alive.
    module.shutdown();
    welcome->close();

    // Chinese pictures show a Chinese sample name, the other languages a Latin one.
    const bool zh = language == "zh";
    auto* form = new TesterRegistrationDialog(services, {});
    show_centred(form);
    mq::test::save_shot(form, out / ("registration_1_empty_" + tag + ".png"));
    form->first_field()->setText(zh ? QStringLiteral("小明") : QStringLiteral("Anna"));
    form->last_field()->setText(zh ? QStringLiteral("王") : QStringLiteral("Muster"));
    form->email_field()->setText(QStringLiteral("anna@example.org"));
    // The name and address are filled in but the consent is not ticked, so this attempt ends in
    // the error picture. The second one, after the tick, leads to the confirmation.
    form->_submit();
    mq::test::save_shot(form, out / ("registration_2_error_" + tag + ".png"));
    form->consent()->setChecked(true);
    form->_submit();
    mq::test::save_shot(form, out / ("registration_3_confirm_" + tag + ".png"));
    form->close();

    // Takes the sample data directly, not from the form, which is closed by now.
    RegistrationSuccessWindow* success = complete_registration(
        services, zh ? "小明" : "Anna", zh ? "王" : "Muster", "anna@example.org");
    mq::test::save_shot(success, out / ("success_1_locked_" + tag + ".png"));
    // Moves the window from the locked to the unlocked state without a mail being sent.
    success->mark_mail_done();
    mq::test::save_shot(success, out / ("success_2_unlocked_" + tag + ".png"));
    // The file name carries the language but not the design, so runs that differ only in design
    // write to the same path.
    generate_cert_to(services, out / ("certificate_" + language + ".pdf"));
    success->close();
    // Lets the events of the closed windows finish before their data folder is deleted.
    mq::test::settle_events();
    fs::remove_all(data);
    return 0;
}
