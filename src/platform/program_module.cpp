/*
 * Loads one shared library when an entry point is first asked for and looks up C names in it,
 * saying a failed load and each absent name once on the console.
 */
#include "platform/program_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "platform/console.h"

ProgramModule::ProgramModule(QString path, QString cannotLoadLine, QString missingEntryLine)
    : m_path(std::move(path)),
      m_cannotLoadLine(std::move(cannotLoadLine)),
      m_missingEntryLine(std::move(missingEntryLine)) {}

// The library object goes, the module stays mapped: objects it made may outlive this.
ProgramModule::~ProgramModule() = default;

QFunctionPointer ProgramModule::entryPoint(const char* name) {
    // The lambda returns normally even when the load fails, so the flag is spent: later calls do
    // not try again and return null.
    std::call_once(m_loadOnce, [this] {
        auto library = std::make_unique<QLibrary>(m_path);
        library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (library->load())
            m_library = std::move(library);
        else
            Console::line(m_cannotLoadLine + Console::outsideText(library->errorString()));
    });
    if (!m_library)
        return nullptr;
    const QFunctionPointer function = m_library->resolve(name);
    if (!function) {
        // Only the miss takes the lock, because threads may miss names at the same time.
        std::lock_guard lock(m_mutex);
        // A handful of names at most: the program asks only for the ones it knows.
        if (!m_missing.contains(QByteArray(name))) {
            m_missing.insert(QByteArray(name));
            Console::line(m_missingEntryLine + QString::fromLatin1(name));
        }
    }
    return function;
}

QString ProgramModule::locate(const QString& fileName, const QString& buildPath) {
    const QString installed = QDir(QCoreApplication::applicationDirPath())
                                  .absoluteFilePath(QStringLiteral("../lib/murmelot/") + fileName);
    // cleanPath() folds the `..`: /usr/bin/../lib/murmelot/x becomes /usr/lib/murmelot/x.
    if (QFile::exists(installed))
        return QDir::cleanPath(installed);
    return buildPath;
}
