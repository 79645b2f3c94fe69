#pragma once

#include <QWidget>
#include <functional>

#include "model/channel.h"
#include "model/group.h"

class AlertPresenter;
class AudioDeviceManager;
class ChannelManager;
class LanguageManager;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;
class QToolButton;
class RoutingMatrixHeaderView;
class RoutingMatrixModel;
class SettingsStore;

// The channels page's grid layout: the routing matrix of channels against audio devices
// and their inputs, or of groups against channels, with the corner menu that switches the
// two, opened devices, and the empty states. The header column stays while the body
// scrolls sideways; the whole view scrolls vertically (the table takes its full height).
//
// The page hands in its own device list and the editors to open for a channel or group.
//
// Thread rules: main thread only. Everything handed in outlives the view.
class RoutingMatrixView : public QWidget {
    Q_OBJECT

public:
    struct Editors {
        std::function<void(const Channel&)> editChannel;
        std::function<void(const Group&)> editGroup;
    };

    RoutingMatrixView(ChannelManager& channels, LanguageManager& languages,
                      AudioDeviceManager& devices, SettingsStore& settings, AlertPresenter& alerts,
                      Editors editors, QWidget* parent = nullptr);

    RoutingMatrixModel& model() const { return *m_model; }
    QTableView* table() const { return m_table; }
    QToolButton* cornerButton() const { return m_corner; }
    // The context menu a header section offers (test seam; the view pops it up itself).
    QMenu* headerMenu(Qt::Orientation orientation, int section);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relabel();
    void updateTableSize();
    void placeCorner();

    RoutingMatrixModel* m_model;
    AlertPresenter& m_alerts;
    QLabel* m_title;
    QWidget* m_gridFrame;
    QTableView* m_table;
    RoutingMatrixHeaderView* m_columnHeaders;
    RoutingMatrixHeaderView* m_rowHeaders;
    QToolButton* m_corner;
    QMenu* m_cornerMenu;
    QWidget* m_empty;
    QLabel* m_emptyIcon;
    QLabel* m_emptyTitle;
    QLabel* m_emptyDescription;
    QPushButton* m_refresh;
};
