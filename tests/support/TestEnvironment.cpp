#include "TestEnvironment.h"

#include "platform/ProcessExit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

TestEnvironment::TestEnvironment()
{
    m_previousSettings = qgetenv("KORVEL_SETTINGS");
    qputenv("KORVEL_SETTINGS", QFile::encodeName(settingsFile()));
    ProcessExit::reset();
    ProcessExit::setHandler([](int) {});
}

TestEnvironment::~TestEnvironment()
{
    if (m_previousSettings.isEmpty())
        qunsetenv("KORVEL_SETTINGS");
    else
        qputenv("KORVEL_SETTINGS", m_previousSettings);
    ProcessExit::reset();
}

QString TestEnvironment::settingsFile() const
{
    return m_dir.filePath(QStringLiteral("settings.ini"));
}

QString TestEnvironment::path(const QString &name) const
{
    return m_dir.filePath(name);
}

bool TestEnvironment::programEnded() const
{
    return ProcessExit::terminated();
}

QString builtProgram(const char *name)
{
    // Tests run from their build folder; the programs lie in the sibling folders.
    const QString root = QStringLiteral(KORVEL_BINARY_DIR);
    for (const char *sub : {"tools", "server", "app"}) {
        const QString candidate = root + QLatin1Char('/') + QLatin1String(sub) + QLatin1Char('/') +
                                  QLatin1String(name);
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return QString();
}
