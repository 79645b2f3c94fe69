#pragma once

#include <QString>

#include "platform/alert_presenter.h"

// Texts the cards, matrix headers and editors of channels, groups and keywords share, in
// the interface language the caller names.
struct ManagementTexts {
    bool english = false;

    QString pick(const QString& en, const QString& zh) const { return english ? en : zh; }

    QString edit() const;
    QString duplicate() const;
    QString deleteAction() const;
    QString cancel() const;
    QString save() const;

    // The questions before a deletion; each quotes the record's own name or text (a
    // channel's name without its abbreviation).
    AlertPresenter::Confirmation deleteChannel(const QString& name) const;
    AlertPresenter::Confirmation deleteGroup(const QString& name) const;
    AlertPresenter::Confirmation deleteKeyword(const QString& text) const;
};
