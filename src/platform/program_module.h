#pragma once

#include <QLibrary>
#include <QSet>
#include <QString>
#include <memory>
#include <mutex>

// A library of the program's own that is loaded at its first use rather than at start:
// libraries that only some features need stay out of a start that never uses them.
//
// The module is looked for beside the installed program (../lib/murmelot/<file name>), else
// where the build made it; nowhere else, so nothing from outside decides what is loaded.
// Every symbol is bound at load, so a module that does not fit the program is refused there
// rather than failing later inside a task. Once loaded it stays for the life of the process.
//
// Thread rules: entryPoint() from any thread; the first call loads, the others wait for it.
class ProgramModule {
public:
    // `cannotLoadLine` and `missingEntryLine` begin the console lines that say the module
    // could not be loaded (followed by the loader's error) or lacks an entry point (followed
    // by its name); each is said once.
    ProgramModule(QString path, QString cannotLoadLine, QString missingEntryLine);
    ~ProgramModule();
    ProgramModule(const ProgramModule&) = delete;
    ProgramModule& operator=(const ProgramModule&) = delete;

    // The entry point `name` (a C name), loading the module at the first call; null when the
    // module cannot be loaded or lacks it.
    QFunctionPointer entryPoint(const char* name);

    const QString& path() const { return m_path; }

    // `fileName` beside the program installed under a prefix (<prefix>/lib/murmelot), when it
    // is there; `buildPath` otherwise.
    static QString locate(const QString& fileName, const QString& buildPath);

private:
    const QString m_path;
    const QString m_cannotLoadLine;
    const QString m_missingEntryLine;
    std::once_flag m_loadOnce;
    std::unique_ptr<QLibrary> m_library;  // set once under m_loadOnce; null when not loaded
    std::mutex m_mutex;
    QSet<QByteArray> m_missing;  // entry points already said to be missing; guarded by m_mutex
};
