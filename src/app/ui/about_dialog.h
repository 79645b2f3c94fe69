#pragma once

#include <QDialog>

class AppMenus;
class LanguageManager;
class QLabel;
class QScrollArea;

// The About panel: the application icon, the product name, the version line and a short
// description, in the interface language of the moment (it relabels at once when the
// language changes). One panel at a time: AboutDialog::present() raises the open one. Like
// every window it shows the application's chrome, translucent or opaque as the menu says.
//
// Thread rules: main thread only.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize kSize{460, 600};

    // Shows the one panel, made on first use and again after it was closed; a panel that
    // is open is refreshed and brought to the front instead.
    static AboutDialog* present(LanguageManager& languages, AppMenus& menus);
    // The open panel, or nullptr.
    static AboutDialog* current();

    AboutDialog(LanguageManager& languages, AppMenus& menus, QWidget* parent = nullptr);
    ~AboutDialog() override;

    void relabel();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LanguageManager& m_languages;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_description = nullptr;
};
