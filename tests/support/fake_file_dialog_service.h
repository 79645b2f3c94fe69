#pragma once

#include <QList>
#include <deque>
#include <optional>

#include "platform/file_dialog_service.h"

// Open and save panels for tests. A panel answered in advance (answerNextWith) answers at
// once; otherwise it stays open until answerOpenDialog(), as a real dialog does while the
// operator chooses. Every request is recorded. Test thread only.
class FakeFileDialogService : public FileDialogService {
public:
    void openFile(const OpenRequest& request, Answer answer) override;
    void saveFile(const SaveRequest& request, Answer answer) override;

    // The next panel answers at once with `path` (nullopt: cancelled).
    void answerNextWith(std::optional<QString> path);
    bool hasOpenDialog() const { return static_cast<bool>(m_pending); }
    // Closes the panel that is open with `path` (nullopt: cancelled).
    void answerOpenDialog(std::optional<QString> path);

    QList<OpenRequest> openRequests;
    QList<SaveRequest> saveRequests;

private:
    void handle(Answer answer);

    std::deque<std::optional<QString>> m_scripted;
    Answer m_pending;
};
