#pragma once

#include <QString>
#include <QTemporaryDir>

// One test function's private world: a settings file and a data folder of its own, and a program end
// that is recorded instead of ending the test process.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();

    QString settingsFile() const;
    QString path(const QString &name) const; // a file in the private folder
    QString dir() const { return m_dir.path(); }

    bool programEnded() const;

    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

private:
    QTemporaryDir m_dir;
    QByteArray m_previousSettings;
    QByteArray m_previousData;
};

// Paths of the programs built beside the tests.
QString builtProgram(const char *name);
