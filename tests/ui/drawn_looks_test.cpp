// What the user sees drawn, in the program's designs: card texts inside their cards in every
// language, tooltip widths, menu icons at their drawn size, and a frame that holds still while
// the status line and the option boxes change their texts.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/duration_format.h"
#include "core/texts.h"
#include "support/window_fakes.h"
#include "ui/cards/result_cards.h"
#include "ui/cards/step_timer.h"
#include "ui/cards/tooltips.h"
#include "ui/kit/theme.h"
#include "ui/main_window/app_menu.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/status_line.h"

namespace mq::ui {
namespace {

namespace fs = std::filesystem;

// The names are passed to `apply_design`, and each test that loops over them checks every design
// in turn. The menu test picks its icon colour by the name "windows_classic", so that name must
// match there.
const char* const kDesigns[] = {"design_dark", "plex", "windows_classic"};

// The tests apply the program's designs to the application; the tests after them find it as
// it was.
class DrawnLooks : public ::testing::Test {
protected:
    // Style sheet, palette and font belong to the whole application and would leak into later
    // tests. Palette and font return to their saved values, the style sheet to empty.
    void TearDown() override {
        qApp->setStyleSheet({});
        qApp->setPalette(palette_);
        qApp->setFont(font_);
    }

private:
    // Read when the fixture object is built, which is before the test body applies its first
    // design.
    QPalette palette_ = QApplication::palette();
    QFont font_ = QApplication::font();
};

// Reads the language files of the source tree, so the tests measure the texts as they are in the
// repository.
core::Texts language_texts(const std::string& language) {
    core::Texts texts(core::build_active_strings({fs::path(MQ_SOURCE_DIR) / "languages"}));
    texts.set_language(language);
    return texts;
}

// The keys of a language file that end in `suffix`, the suffix cut off.
std::vector<std::string> stems_with(const std::string& prefix, const std::string& suffix) {
    // Only the German file supplies the keys; the same stems are then used for the other
    // languages. If the file cannot be read, the parser throws and the test fails instead of
    // checking nothing.
    std::ifstream in(fs::path(MQ_SOURCE_DIR) / "languages" / "de.json");
    const auto file = nlohmann::json::parse(in);
    // Accepts both layouts: the texts under "strings" or directly at the top level.
    const auto& strings = file.contains("strings") ? file["strings"] : file;
    std::vector<std::string> stems;
    // What remains is the part between prefix and suffix: "classification_x1_empfehlung" has 28
    // characters, less 15 and 11 leaves the 2 of "x1".
    for (const auto& [key, value] : strings.items())
        if (key.starts_with(prefix) && key.ends_with(suffix))
            stems.push_back(key.substr(prefix.size(), key.size() - prefix.size() - suffix.size()));
    return stems;
}

// A label whose text does not fit its own box, or whose box leaves the card: what is cut off.
std::string clipped(const QLabel* label, const QWidget* card) {
    // An empty result means that nothing is cut. Hidden and empty labels count as fitting, so the
    // card must be on screen and filled before this is asked.
    if (!label->isVisible() || label->text().isEmpty()) return {};
    // The label may sit in nested widgets, so its place is converted to card coordinates before it
    // is compared with the card.
    const QRect box(label->mapTo(card, QPoint(0, 0)), label->size());
    // A wrapped label needs the height that its present width leads to; for a single line the size
    // hint is enough.
    const int needed_height =
        label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    // Wrapped text has no fixed width: if the label is too narrow, the text grows in height
    // instead, and the height check finds it.
    const int needed_width = label->wordWrap() ? 0 : label->sizeHint().width();
    // The card is taken one pixel smaller on each side, so a label reaching its outermost pixel
    // row already counts as cut. The message gives the heights even when the width or the position
    // was the reason.
    if (needed_height > label->height() || needed_width > label->width() ||
        !card->rect().adjusted(1, 1, -1, -1).contains(box))
        return label->objectName().toStdString() + " \"" + label->text().toStdString() +
               "\" needs " + std::to_string(needed_height) + " px, has " +
               std::to_string(label->height());
    return {};
}

// The cards are built from the texts, lock, design and links, so those are declared ahead of them.
// The block comes last and is therefore destroyed first, while the cards still exist.
struct CardsOnScreen {
    explicit CardsOnScreen(const std::string& language, const std::string& design)
        : texts(language_texts(language)),
          look{design},
          cards({.texts = texts,
                 .state_lock = lock,
                 .design = look,
                 .links = links,
                 .timers = qt_step_timers()}) {
        // The design is applied to the application before the widgets are built, then to the
        // cards. Showing the block is needed because labels that are not visible are skipped when
        // measuring.
        apply_design(*qApp, design);
        // Built without a parent, so no other widget deletes the block and the pointer owns it.
        block.reset(cards.build_results_block(nullptr));
        cards.apply_design();
        block->show();
    }
    core::Texts texts;
    std::mutex lock;
    test::FixedDesign look;
    test::RecordingCardLinks links;
    ResultCards cards;
    std::unique_ptr<QWidget> block;
};

TEST_F(DrawnLooks, CardFindingsAndRecommendationsAreNeverCutInAnyLanguage) {
    for (const char* language : {"de", "en", "zh"}) {
        for (const char* design : kDesigns) {
            CardsOnScreen screen(language, design);
            ResultCard* card = screen.cards.full_card();
            // Captures `card` by reference: after the reassignment further down, the same lambda
            // checks the diagnostic card.
            const auto check = [&](const std::string& what) {
                // The layout reacts to new texts through events; without this the labels would be
                // measured with their old sizes.
                QApplication::processEvents();
                for (const QLabel* label : card->findChildren<QLabel*>())
                    EXPECT_EQ(clipped(label, card), "")
                        << what << " in " << language << ", " << design;
            };
            for (const std::string& key : stems_with("classification_", "_empfehlung")) {
                screen.cards.apply_stage(
                    {core::CheckStage::full, std::string(core::STATUS_WARN), "x",
                     core::msg::StageResultDetail{
                         "x", screen.texts.tr("classification_" + key), 3599.0, {}, {}}});
                // An empty recommendation would pass unnoticed, since empty labels count as
                // fitting.
                ASSERT_FALSE(card->recommendation()->text().isEmpty()) << key;
                check(key);
            }
            card = screen.cards.diagnostic_card();
            for (const std::string& key : stems_with("diag_severity_", "_empfehlung")) {
                // The full card got the finished recommendation text; here the stem of the key is
                // passed instead, as the fourth value.
                screen.cards.apply_stage({core::CheckStage::diagnostic,
                                          std::string(core::STATUS_ERROR), "x",
                                          core::msg::StageResultDetail{"x", "x", 3599.0, key, {}}});
                check(key);
            }
        }
    }
}

TEST_F(DrawnLooks, TooltipsWrapAt380PxAndShowALongNameWithoutBlanksWhole) {
    const QFont font = ui_font(9);
    const QString sentence =
        "Die Prüfung las jede Sekunde der Datei und fand keinen Fehler im Datenstrom; "
        "der Container ist vollständig und alle Zeitstempel folgen aufeinander.";
    TooltipWindow sentence_tip(sentence, 380);
    // The wrap length limits the text; the 18 px on top are the room the window adds around it.
    EXPECT_LE(sentence_tip.sizeHint().width(), 380 + 18);
    // The upper limit alone would also accept lines broken far too early.
    EXPECT_GT(sentence_tip.sizeHint().width(), 330) << "lines run out to the wrap length";
    // A blank left at a line break is not visible, so it is trimmed before the width is measured.
    for (const QString& line : tooltip_lines(sentence, font, 380))
        EXPECT_LE(QFontMetrics(font).horizontalAdvance(line.trimmed()), 380) << line.toStdString();

    TooltipWindow short_tip("Kurz", 380);
    EXPECT_NEAR(short_tip.sizeHint().width(), QFontMetrics(font).horizontalAdvance("Kurz") + 18, 1)
        << "a short text is not stretched";

    // 147 characters without a blank, so the text can only be wrapped by breaking inside the word.
    const QString name =
        QString("Ein_sehr_langer_Dateiname_ohne_Leerzeichen_").repeated(3) + "Ende.2160p.HDR.mkv";
    const QStringList lines = tooltip_lines(name, font, 380);
    ASSERT_GE(lines.size(), 2) << "a word wider than the tooltip is broken";
    // Joining with nothing in between shows that the break neither loses a character nor adds a
    // hyphen or blank.
    EXPECT_EQ(lines.join(QString()), name) << "every character is on a line";
    EXPECT_TRUE(lines.last().endsWith("Ende.2160p.HDR.mkv"));
    TooltipWindow name_tip(name, 380);
    name_tip.show();
    EXPECT_LE(name_tip.width(), 380 + 18);
    // The last line is drawn inside the window: light text in its bottom text row.
    const QImage shot = name_tip.grab().toImage();
    const int line_height = QFontMetrics(font).lineSpacing();
    int light = 0;
    // Looks at a strip one text row high that ends 7 px above the bottom edge: at a height of 60
    // and a row of 15, these are rows 38 to 52. Each pixel lighter than 150 adds one.
    for (int y = shot.height() - 7 - line_height; y < shot.height() - 7; ++y)
        for (int x = 0; x < shot.width(); ++x) light += qGray(shot.pixel(x, y)) > 150;
    // More than 20 light pixels are asked for, so a few stray ones do not pass as text.
    EXPECT_GT(light, 20);
    EXPECT_GE(name_tip.height(), lines.size() * line_height + 12);
}

// The rows of a menu icon that hold ink of the icon colour, in the picture of the open menu.
int icon_ink_height(QMenu* menu, QAction* action, const QColor& ink) {
    const QImage shot = menu->grab().toImage();
    const QRect item = menu->actionGeometry(action);
    int top = -1, bottom = -1;
    // Only the first 40 columns of the entry are searched, which keeps most of its caption out of
    // the measurement.
    for (int y = item.top(); y <= item.bottom(); ++y)
        for (int x = item.left(); x < item.left() + 40; ++x) {
            const QColor c = shot.pixelColor(x, y);
            // The differences of the three channels are added up, so slightly blended edge pixels
            // still count: against #3a3a3a, which is 58 per channel, a grey of 70 differs by 36
            // and counts, a grey of 80 differs by 66 and does not.
            if (std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
                    std::abs(c.blue() - ink.blue()) <
                60) {
                if (top < 0) top = y;
                bottom = y;
            }
        }
    // Both rows belong to the icon, hence the added one: ink from row 12 to row 25 is 14 high.
    // Without any ink the result is 0, which fails the lower limits in the test.
    return top < 0 ? 0 : bottom - top + 1;
}

TEST_F(DrawnLooks, MenuIconsAtTheirOwnSizeAndTheModulesEntryHasOne) {
    test::BracketTexts texts;
    test::RecordingMenuActions actions;
    for (const char* design : kDesigns) {
        apply_design(*qApp, design);
        QMainWindow window;
        const AppMenu menu = build_menu_bar(window, texts, actions, design);
        window.show();
        // The classic design is searched for dark icons, the other two for white ones.
        const QColor ink(std::string(design) == "windows_classic" ? "#3a3a3a" : "#ffffff");
        // `popup` returns at once, unlike `exec`, so the test can go on and take its picture of
        // the open menu.
        menu.help_menu->popup(QPoint(10, 10));
        QApplication::processEvents();
        QAction* about = menu.help_menu->actions().front();
        ASSERT_FALSE(about->icon().isNull());
        const int height = icon_ink_height(menu.help_menu, about, ink);
        EXPECT_GE(height, 11) << "the 14 px glyph, not shrunk into a 16 px column, in " << design;
        EXPECT_LE(height, 16) << design;

        // The entry is found by its object name, not its caption; its icon belongs to the action
        // that opens the submenu.
        auto* modules = menu.help_menu->findChild<QMenu*>("external_modules_menu");
        ASSERT_NE(modules, nullptr);
        EXPECT_FALSE(modules->menuAction()->icon().isNull());
        EXPECT_GE(icon_ink_height(menu.help_menu, modules->menuAction(), ink), 11) << design;
        menu.help_menu->close();
    }
}

// The window is declared last, so it is destroyed before the texts, design and action recorders it
// was built with.
struct ShownWindow {
    std::mutex state_lock;
    test::BracketTexts texts;
    test::FixedDesign design;
    test::RecordingWindowActions actions;
    test::RecordingPages pages;
    test::RecordingMenuActions menu_actions;
    std::unique_ptr<MainWindow> window;

    explicit ShownWindow(const char* mode) : design{mode} {
        apply_design(*qApp, mode);
        window = std::make_unique<MainWindow>(MainWindow::Deps{.texts = texts,
                                                               .design = design,
                                                               .actions = actions,
                                                               .pages = pages,
                                                               .menu = menu_actions},
                                              MainWindow::Options{false, {}, {}});
        window->build_menu();
        window->build_ui();
        window->apply_window_size();
        window->show();
        // Gives the event loop time to finish the first layout; positions read earlier could still
        // change without any fault of the texts.
        QTest::qWait(50);
    }
    // The boxes are looked up by object name. `findChild` returns null for an unknown name, so a
    // box renamed in the window must be renamed here too.
    std::vector<QRect> boxes() const {
        std::vector<QRect> out;
        for (const char* name : {"box_check_level", "box_check_mode", "box_cpu_performance",
                                 "box_cpu_meta", "box_cpu_total", "box_ram", "box_read_speed"})
            out.push_back(window->findChild<QGroupBox*>(name)->geometry());
        return out;
    }
};

TEST_F(DrawnLooks, RunningTimeAndChangingOptionTextsMoveNothing) {
    for (const char* design : kDesigns) {
        ShownWindow f(design);
        // Taken before any text changes, as the state that the later measurements must match
        // exactly.
        const QRect notebook = f.window->notebook()->geometry();
        const std::vector<QRect> boxes = f.boxes();

        f.window->status_line().set_status("Prüfung läuft");
        f.window->status_line().start_elapsed_timer();
        QTest::qWait(600);  // the running time with its clock is shown
        // Proves that the running time really is on screen; without it the comparison below would
        // pass with nothing to test.
        ASSERT_TRUE(f.window->findChild<QLabel*>("status_label")
                        ->text()
                        .contains(QString::fromUtf8("\U0001F558")));
        EXPECT_EQ(f.window->notebook()->geometry(), notebook) << design;

        // The texts are written straight into the labels, so the result does not depend on the
        // processor or load of the machine running the test.
        for (auto* value : f.window->findChildren<QLabel*>()) {
            if (value->objectName() == "cpu_priority_value") value->setText("Unter normal");
            if (value->objectName() == "cpu_threads_value") value->setText("16 / 16");
            if (value->objectName() == "cpu_total_value") value->setText("100 % (16 Kerne)");
        }
        // Switching the option and restyling the radio buttons are included because a changed
        // style can alter the size of a text as well.
        f.window->set_cpu_mode(core::CpuMode::high);
        f.window->update_radio_active_styles();
        // Lets pending layout requests take effect first, otherwise the old positions would be
        // compared with themselves.
        QApplication::processEvents();
        EXPECT_EQ(f.boxes(), boxes) << design;
        f.window->status_line().stop_elapsed_timer();
    }
}

}  // namespace
}  // namespace mq::ui
