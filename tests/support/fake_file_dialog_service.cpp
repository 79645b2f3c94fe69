/*
 * Records each request, then settles it in handle(): from the queue of scripted answers if one is
 * waiting, otherwise by keeping the callback until the test answers.
 */
#include "fake_file_dialog_service.h"

#include <QtGlobal>

void FakeFileDialogService::openFile(const OpenRequest& request, Answer answer) {
    openRequests.append(request);
    handle(std::move(answer));
}

void FakeFileDialogService::saveFile(const SaveRequest& request, Answer answer) {
    saveRequests.append(request);
    handle(std::move(answer));
}

void FakeFileDialogService::answerNextWith(std::optional<QString> path) {
    m_scripted.push_back(std::move(path));
}

void FakeFileDialogService::answerOpenDialog(std::optional<QString> path) {
    Q_ASSERT(m_pending);
    // The callback is moved out and the slot emptied before the call, so the callback may open
    // another panel without tripping the assertion in handle().
    Answer answer = std::move(m_pending);
    m_pending = nullptr;
    answer(std::move(path));
}

void FakeFileDialogService::handle(Answer answer) {
    Q_ASSERT(!m_pending);  // panels are modal: one at a time
    if (m_scripted.empty()) {
        m_pending = std::move(answer);
        return;
    }
    std::optional<QString> path = m_scripted.front();
    m_scripted.pop_front();
    answer(std::move(path));
}
