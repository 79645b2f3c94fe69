#pragma once

#include <QDialog>
#include <functional>

class LanguageManager;
class QLabel;

// The About panel: the application icon, the product name, the version line and a short
// description, in the interface language of the moment (it relabels at once when the
// language changes). One panel at a time: AboutDialog::present() raises the open one.
//
// Thread rules: main thread only.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    // The version line in the current interface language ("Version 0.1.0 (42)").
    using VersionLine = std::function<QString()>;

    // Shows the one panel, made on first use and again after it was closed; a panel that
    // is open is refreshed and brought to the front instead.
    static AboutDialog* present(LanguageManager& languages, VersionLine versionLine);
    // The open panel, or nullptr.
    static AboutDialog* current();

    AboutDialog(LanguageManager& languages, VersionLine versionLine, QWidget* parent = nullptr);
    ~AboutDialog() override;

    void relabel();

private:
    LanguageManager& m_languages;
    VersionLine m_versionLine;
    QLabel* m_icon = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_description = nullptr;
};
