#pragma once

#include <sys/resource.h>

#include <QtGlobal>
#include <csignal>

// While it lives, no file this process writes can pass `bytes` (writers of every thread
// included): a write that would fails with EFBIG, SIGXFSZ ignored. lift() ends it early.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes) {
        if (::getrlimit(RLIMIT_FSIZE, &m_saved) != 0)
            return;
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = rlim_t(bytes);
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool isSet() const { return m_set; }
    void lift() {
        if (m_previousHandler == SIG_ERR)
            return;
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previousHandler);
        m_previousHandler = SIG_ERR;
        m_set = false;
    }

private:
    rlimit m_saved{};
    void (*m_previousHandler)(int) = SIG_ERR;
    bool m_set = false;
};
