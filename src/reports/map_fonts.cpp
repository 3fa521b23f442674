/*
 * Finds the font files for the sheet and registers them with Qt. find_cjk_pair takes a folder such
 * as _map_font_dir returns, and its pair goes on to register_cjk_family. When that yields no
 * family, the sheet is drawn with the one from latin_family.
 */
#include "reports/map_fonts.h"

#include <QStringList>

#include "reports/font_files.h"

namespace mq::reports {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
    // With the error_code overload an unreadable path counts as no file instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<fs::path> _map_font_dir(
    const std::function<fs::path(std::string_view)>& resource_path) {
    try {
        const fs::path regular = resource_path(std::string("fonts/") + MAP_FONT_REGULAR);
        if (!regular.empty() && is_file(regular)) return regular.parent_path();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<FontPair> find_cjk_pair(const std::optional<fs::path>& font_dir,
                                      const fs::path& system_dir) {
    if (font_dir) {
        FontPair assets{*font_dir / MAP_FONT_REGULAR, *font_dir / MAP_FONT_BOLD};
        // Both faces must come from the same source, so a lone regular file moves the search on to
        // the system pair.
        if (is_file(assets.regular) && is_file(assets.bold)) return assets;
    }
    FontPair system{system_dir / "NotoSansCJK-Regular.ttc", system_dir / "NotoSansCJK-Bold.ttc"};
    if (is_file(system.regular) && is_file(system.bold)) return system;
    return std::nullopt;
}

std::optional<QString> register_cjk_family(const FontPair& pair) {
    const QStringList regular = register_font_file(pair.regular);
    const QStringList bold = register_font_file(pair.bold);
    const QString family = QString::fromLatin1(CJK_FAMILY);
    if (regular.contains(family) && bold.contains(family)) return family;
    return std::nullopt;
}

QString latin_family() {
    for (const char* dir :
         {"/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/liberation"}) {
        const fs::path regular = fs::path(dir) / "LiberationSans-Regular.ttf";
        const fs::path bold = fs::path(dir) / "LiberationSans-Bold.ttf";
        if (is_file(regular) && is_file(bold)) {
            register_font_file(regular);
            register_font_file(bold);
            break;
        }
    }
    // The name is returned even when no file was found; the PdfCells constructor then throws if Qt
    // cannot supply the family.
    return QString::fromLatin1(LATIN_FAMILY);
}

}  // namespace mq::reports
