#pragma once

#include <QFrame>

#include "model/channel.h"

class QLabel;
class QToolButton;

// One channel of the channels page's card list: its display name in its colour and the
// line saying where its audio comes from. A click, the chevron or Edit asks for the editor
// (not for a channel a LAN sender feeds, which shows a lock instead); the context menu
// also duplicates and deletes, the channel shown when it opened even when the card shows
// another one by then. Names are shown as plain text.
//
// Thread rules: main thread only.
class ChannelCard : public QFrame {
    Q_OBJECT

public:
    explicit ChannelCard(QWidget* parent = nullptr);

    // Shows `channel`; `english` picks the menu's texts. False when the card showed just
    // that already (nothing is touched).
    bool setChannel(const Channel& channel, const QString& subtitle, bool english);
    const Channel& channel() const { return m_channel; }
    QString subtitle() const;

signals:
    void editRequested(const Channel& channel);
    void duplicateRequested(const Channel& channel);
    void deleteRequested(const Channel& channel);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void editIfAllowed();
    void updateIcons();

    Channel m_channel;
    bool m_shown = false;
    bool m_english = false;
    bool m_locked = false;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QLabel* m_lock = nullptr;
    QToolButton* m_chevron = nullptr;
};
