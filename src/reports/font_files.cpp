/*
 * Keeps a mutex-guarded map from path to font families in front of Qt's font database; a path that
 * is empty or fails to load is stored with an empty list and not tried again.
 */
#include "reports/font_files.h"

#include <QFontDatabase>
#include <map>
#include <mutex>

#include "qtbridge/qt_text.h"

namespace mq::reports {

QStringList register_font_file(const std::filesystem::path& file) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, QStringList> loaded;
    std::lock_guard lock(mutex);
    if (const auto it = loaded.find(file); it != loaded.end()) return it->second;
    QStringList families;
    if (!file.empty()) {
        const int id = QFontDatabase::addApplicationFont(to_qt(file));
        if (id >= 0) families = QFontDatabase::applicationFontFamilies(id);
    }
    loaded[file] = families;
    return families;
}

}  // namespace mq::reports
