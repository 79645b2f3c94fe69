#pragma once

#include "app/ui/transcript_window.h"

// The main transcript window (1000 × 700): the one window whose appearance starts the
// network services and whose close stops them.
class MainWindow : public TranscriptWindow {
    Q_OBJECT

public:
    static constexpr QSize kDefaultSize{1000, 700};

    MainWindow(AppServices& services, AppMenus& menus, OpenSettings openSettings,
               QWidget* parent = nullptr);

protected:
    QString titleText(bool english) const override;
};
