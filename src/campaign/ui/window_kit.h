#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <filesystem>
#include <optional>
#include <string_view>

class QDialog;
class QLabel;
class QWidget;

namespace mq::campaign::ui {

struct CampaignServices;

// The colours every campaign window fixes when it opens.
struct WindowColours {
    QColor bg, fg, input_bg, dim, link;
    static inline const QColor ACCENT{0x6e, 0xc0, 0x7a};
    static inline const QColor GOLD{0xe3, 0xb3, 0x41};
    static inline const QColor ERROR{0xe0, 0x66, 0x66};
    static inline const QColor LOCKED{0xd9, 0x4a, 0x45};
};
WindowColours window_colours(std::string_view design_mode);

// A campaign window: a dialog over the main window, modal to it, not resizable, in the
// window's background colour. The caller fills it, then calls `show_centred`.
void prepare_window(QDialog* dialog, const WindowColours& colours, const QString& title);
// Gives the window its requested size and centres it on its screen, `lift` (a fraction of the
// screen height) above the middle, never off the top-left edge; then shows it.
void show_centred(QDialog* dialog, double lift = 0.0);

// A label in the UI font: `size` points, `style` "bold" or empty, wrapped at `wrap` px when
// above 0, centred when asked.
QLabel* text_label(QWidget* parent, const QString& text, int size, const QString& style,
                   const QColor& colour, int wrap = 0, bool centred = false);

// The glyphs the campaign draws itself: an open or closed padlock; a check mark and a star
// come from DejaVu Sans.
QPixmap lock_pixmap(bool open, const QColor& colour, int size_px);
inline constexpr char16_t CHECK_GLYPH = u'\u2714';
inline constexpr char16_t STAR_GLYPH = u'\u2605';
QFont glyph_font(int size_pt);

// Clears the clipboard and puts the text on it; true only when it reads back unchanged.
bool copy_to_clipboard(const QString& text);

// The first `limit` characters of a text, counted in code points: a character outside the
// basic plane (an emoji) is kept or dropped whole.
QString first_code_points(const QString& text, int limit);

// The test guide: the pack's anleitung/Testanleitung.pdf, else the first of the program's
// Testanleitung.pdf, Testanleitung_de.pdf, Testanleitung_en.pdf; nothing otherwise.
std::optional<std::filesystem::path> anleitung_path(const CampaignServices& services);
// Opens a PDF with its program, else its file URL with the URL opener; further failures pass.
void open_document(const CampaignServices& services, const std::filesystem::path& file);
// Opens the guide, or shows `tester_anleitung_missing` under the title `title_key`.
void open_anleitung(const CampaignServices& services, QWidget* parent, std::string_view title_key);

// Renders the enrolled tester's certificate into `path`. Throws on failure.
void generate_cert_to(const CampaignServices& services, const std::filesystem::path& path);
// A temporary certificate: `cache` when it still names a file, else a new
// "Mediqor_Urkunde_*.pdf" in the temporary folder rendered now and remembered in `cache`. On a
// failure: logged, an error box (title `title_key`, text `tester_cert_error`), nothing returned.
std::optional<std::filesystem::path> ensure_certificate(const CampaignServices& services,
                                                        QWidget* parent, std::string_view title_key,
                                                        std::filesystem::path& cache);
// The dashboard's certificate: rendered once per run (the module keeps it), then opened.
void open_certificate(const CampaignServices& services, QWidget* parent);

}  // namespace mq::campaign::ui
