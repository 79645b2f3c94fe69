#pragma once

#include <QMainWindow>

class LanguageManager;
class AppMenus;

// The one settings window (800 × 680). Its pages fill the frame as they are added; the
// window itself is the single instance the menus and the transcript windows open.
//
// Thread rules: main thread only.
class SettingsWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize kDefaultSize{800, 680};

    SettingsWindow(LanguageManager& languages, AppMenus& menus, QWidget* parent = nullptr);

    void relabel();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LanguageManager& m_languages;
    QWidget* m_pages = nullptr;
};
