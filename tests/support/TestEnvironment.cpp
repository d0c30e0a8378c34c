#include "TestEnvironment.h"

#include "platform/ProcessExit.h"
#include "platform/SettingsStore.h"
#include "workspace/ArticleColumn.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

TestEnvironment::TestEnvironment()
{
    m_previousSettings = qgetenv("KORVEL_SETTINGS");
    m_previousData = qgetenv("XDG_DATA_HOME");
    qputenv("KORVEL_SETTINGS", QFile::encodeName(settingsFile()));
    // The recovery file and other user data stay in the private folder too.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
    ProcessExit::reset();
    ProcessExit::setHandler([](int) {});
    // The article column asks the server in the background; a test that is about it
    // turns it on, the others see only the calls of what they do.
    SettingsStore::write(ArticleColumn::SettingApp, ArticleColumn::SettingSection, ArticleColumn::SettingKey,
                         QStringLiteral("0"));
}

TestEnvironment::~TestEnvironment()
{
    if (m_previousSettings.isEmpty())
        qunsetenv("KORVEL_SETTINGS");
    else
        qputenv("KORVEL_SETTINGS", m_previousSettings);
    if (m_previousData.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", m_previousData);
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
        const QString candidate =
            root + QLatin1Char('/') + QLatin1String(sub) + QLatin1Char('/') + QLatin1String(name);
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return QString();
}
