#pragma once

#include <QObject>
#include <QPointer>
#include <optional>

#include "model/group.h"

class ChannelManager;
class GroupEditDialog;
class QWidget;
class SettingsStore;

// The group editor as a sheet over one window, at most one at a time. Asking for it while
// it is open brings the open editor forward with its edits kept; a second editor never
// opens over the same window. Save, Cancel, Escape or closing the sheet ends it, and
// closed() follows.
//
// Thread rules: main thread only. The store and settings outlive the sheet.
class GroupEditorSheet : public QObject {
    Q_OBJECT

public:
    // The sheet goes over the window of `host`, which owns this object.
    GroupEditorSheet(ChannelManager& channels, SettingsStore& settings, QWidget* host);
    ~GroupEditorSheet() override;

    // Shows the editor on `group` (none: a new group). Returns true when it opened, false
    // when an open editor was brought forward instead.
    bool open(const std::optional<Group>& group);
    // Closes the open editor without writing.
    void close();
    GroupEditDialog* dialog() const;

signals:
    void closed();

private:
    ChannelManager& m_channels;
    SettingsStore& m_settings;
    QWidget* m_host;
    QPointer<GroupEditDialog> m_dialog;
};
