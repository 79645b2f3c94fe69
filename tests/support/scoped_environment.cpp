/*
 * Records a variable's state before its first change, then writes each recorded state back on
 * destruction.
 */
#include "scoped_environment.h"

ScopedEnvironment::~ScopedEnvironment() {
    for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
        if (it.value().has_value()) {
            qputenv(it.key().constData(), *it.value());
        } else {
            qunsetenv(it.key().constData());
        }
    }
}

void ScopedEnvironment::set(const char* name, const QByteArray& value) {
    remember(name);
    qputenv(name, value);
}

void ScopedEnvironment::unset(const char* name) {
    remember(name);
    qunsetenv(name);
}

void ScopedEnvironment::remember(const char* name) {
    // Only the first change saves: after set() to A and then B, saving again would make the
    // destructor restore A.
    if (m_saved.contains(name))
        return;
    m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                         : std::nullopt);
}
