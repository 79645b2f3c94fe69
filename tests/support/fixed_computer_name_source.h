#pragma once

#include <QString>
#include <optional>

#include "platform/computer_name_source.h"

// Names a test sets: the computer name (nullopt: unavailable) and the process host name.
// Set them before handing the source to the code under test.
class FixedComputerNameSource : public ComputerNameSource {
public:
    explicit FixedComputerNameSource(std::optional<QString> computerName = QString(),
                                     QString processHostName = QString())
        : m_computerName(std::move(computerName)), m_processHostName(std::move(processHostName)) {}

    std::optional<QString> computerName() const override { return m_computerName; }
    QString processHostName() const override { return m_processHostName; }

    void setComputerName(std::optional<QString> name) { m_computerName = std::move(name); }
    void setProcessHostName(QString name) { m_processHostName = std::move(name); }

private:
    std::optional<QString> m_computerName;
    QString m_processHostName;
};
