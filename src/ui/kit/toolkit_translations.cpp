/*
 * Installs Qt's own "qtbase_" catalog for a language and keeps at most one such catalog installed
 * per object. A new language first removes and frees the previous catalog, so a failed load leaves
 * none.
 */
#include "ui/kit/toolkit_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace mq::ui {

namespace {

// Qt names its Chinese catalog by region; the program speaks simplified Chinese.
QString catalog_locale(const std::string& language) {
    if (language == "zh") return QStringLiteral("zh_CN");
    return QString::fromStdString(language);
}

}  // namespace

ToolkitTranslations::ToolkitTranslations() = default;

ToolkitTranslations::~ToolkitTranslations() {
    // The application holds only a bare pointer, so the catalog is taken out before the unique_ptr
    // frees it.
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
}

bool ToolkitTranslations::apply(const std::string& language) {
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
        translator_.reset();
    }
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_") + catalog_locale(language), folder)) {
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    translator_ = std::move(translator);
    return true;
}

}  // namespace mq::ui
