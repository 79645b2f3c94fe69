#pragma once

#include <QByteArray>
#include <QMap>
#include <optional>

// Sets or unsets environment variables for one test and restores the earlier state when
// it goes out of scope. Child processes started meanwhile inherit the changes.
// Test thread only: the environment is process-wide.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const char* name, const QByteArray& value);
    void unset(const char* name);

private:
    void remember(const char* name);
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};
