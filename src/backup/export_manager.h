#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "model/message.h"

class ChannelManager;
class Clock;
class FileDialogService;
class KeywordManager;
class SettingsStore;

enum class TranscriptExportFormat { text, csv, json };

// Writes the transcript (the application-wide message list) as plain text, CSV or JSON to
// a file the operator picks in a save panel. The file is written whole through a
// temporary file, so a failure leaves no partial file and an existing file unchanged.
// A failure is published in `exportError` ("导出失败: " + a description in the interface
// language); a cancelled panel leaves it empty.
//
// Thread rules: main thread only. exportMessages answers through its callback once the
// panel is closed; `isExporting` stays true until then.
class ExportManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isExporting READ isExporting NOTIFY isExportingChanged)
    Q_PROPERTY(QString exportError READ exportErrorText NOTIFY exportErrorChanged)

public:
    // `textSettings` holds the interface language the descriptions follow.
    ExportManager(Clock& clock, FileDialogService& dialogs, const SettingsStore& textSettings,
                  QObject* parent = nullptr);

    bool isExporting() const { return m_isExporting; }
    std::optional<QString> exportError() const { return m_exportError; }
    QString exportErrorText() const { return m_exportError.value_or(QString()); }

    // Asks for a place, then writes `messages` in their order. `done` gets the written
    // path, or nullopt after a cancel or a failure. The managers are read when the panel
    // closes and must outlive the call.
    void exportMessages(const QList<Message>& messages, const ChannelManager& channels,
                        const KeywordManager& keywords, TranscriptExportFormat format,
                        std::function<void(std::optional<QString> path)> done);

signals:
    void isExportingChanged();
    void exportErrorChanged();

private:
    QString makeTextExport(const QList<Message>& messages, const ChannelManager& channels) const;
    QString makeCSVExport(const QList<Message>& messages, const ChannelManager& channels,
                          const KeywordManager& keywords) const;
    // nullopt when a text is not valid Unicode and so cannot be written as JSON.
    std::optional<QByteArray> makeJSONExport(const QList<Message>& messages,
                                             const ChannelManager& channels,
                                             const KeywordManager& keywords) const;
    void finish(const QList<Message>& messages, const ChannelManager& channels,
                const KeywordManager& keywords, TranscriptExportFormat format, const QString& path,
                const std::function<void(std::optional<QString>)>& done);
    void setExporting(bool value);
    void setExportError(std::optional<QString> text);

    Clock& m_clock;
    FileDialogService& m_dialogs;
    const SettingsStore& m_textSettings;
    bool m_isExporting = false;
    std::optional<QString> m_exportError;
};
