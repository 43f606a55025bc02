#pragma once
// Qt's own texts (print dialog, preview tool tips, standard buttons) in the
// program's language. Header-only so both Qt modules install it on the
// application that the first of them creates.
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace nordel::report::qt {

// Installs qtbase_pt_BR once per application; false when the translation
// is not installed (package qt6-translations-l10n), and the texts stay English.
inline bool InstalarTraducaoQt() {
    auto* app = QCoreApplication::instance();
    if (!app) return false;
    if (app->property("nordelTraducaoQt").toBool()) return true;
    auto* t = new QTranslator(app);
    if (!t->load(QStringLiteral("qtbase_pt_BR"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    app->setProperty("nordelTraducaoQt", true);
    return true;
}

}  // namespace nordel::report::qt
