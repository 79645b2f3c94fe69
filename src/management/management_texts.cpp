/*
 * Supplies button captions and deletion questions in English or Chinese, chosen by the struct's
 * one flag. The choice is made at call time, so a caller that keeps a returned string must ask
 * again after a language change. The three deletion questions go through one helper, which gives
 * them the same two buttons.
 */
#include "management/management_texts.h"

QString ManagementTexts::edit() const {
    return pick(QStringLiteral("Edit"), QStringLiteral("编辑"));
}

QString ManagementTexts::duplicate() const {
    return pick(QStringLiteral("Duplicate"), QStringLiteral("复制"));
}

QString ManagementTexts::deleteAction() const {
    return pick(QStringLiteral("Delete"), QStringLiteral("删除"));
}

QString ManagementTexts::cancel() const {
    return pick(QStringLiteral("Cancel"), QStringLiteral("取消"));
}

QString ManagementTexts::save() const {
    return pick(QStringLiteral("Save"), QStringLiteral("保存"));
}

namespace {
// The fields are filled by position: title, message, cancel caption, delete caption and a flag
// that is true for these deletions. Reordering the members of Confirmation means reordering them
// here too.
AlertPresenter::Confirmation question(const ManagementTexts& texts, const QString& title,
                                      const QString& message) {
    return AlertPresenter::Confirmation{title, message, texts.cancel(), texts.deleteAction(), true};
}
}  // namespace

AlertPresenter::Confirmation ManagementTexts::deleteChannel(const QString& name) const {
    // One arg() call fills the sentence, so a name that itself contains "%1" is shown as typed.
    return question(*this, pick(QStringLiteral("Delete Channel"), QStringLiteral("删除频道")),
                    english ? QStringLiteral("Delete channel \"%1\"?").arg(name)
                            : QStringLiteral("确定要删除频道「%1」吗？").arg(name));
}

AlertPresenter::Confirmation ManagementTexts::deleteGroup(const QString& name) const {
    return question(*this, pick(QStringLiteral("Delete Group"), QStringLiteral("删除分组")),
                    english ? QStringLiteral("Delete group \"%1\"?").arg(name)
                            : QStringLiteral("确定要删除分组「%1」吗？").arg(name));
}

AlertPresenter::Confirmation ManagementTexts::deleteKeyword(const QString& text) const {
    return question(*this, pick(QStringLiteral("Delete Keyword"), QStringLiteral("删除关键词")),
                    english ? QStringLiteral("Delete keyword \"%1\"?").arg(text)
                            : QStringLiteral("确定要删除关键词「%1」吗？").arg(text));
}
