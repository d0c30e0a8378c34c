#pragma once

#include "server/m/MStore.h"

#include <QString>
#include <QStringView>

// What a command line runs against: the job's own state ...
struct MJob
{
    qint64 number = 0; // $JOB
    MTree locals;
    QString output; // what WRITE wrote during the last line (capped)
};

// ... and what it reaches beyond the job.
class MHost
{
public:
    virtual ~MHost() = default;
    virtual MGlobals &globals() = 0;
    // Runs LABEL^ROUTINE (label may be empty); false when there is no such entry.
    // May throw MError.
    virtual bool doRoutine(const QString &label, const QString &routine, MJob &job) = 0;
};

struct MOutcome
{
    bool ok = true;
    qint32 number = 0;
    QString text;
};

namespace MInterpreter {

// Limits that keep one line from exhausting the server.
inline constexpr qsizetype MaxLocalCharacters = 16 * 1024 * 1024;
inline constexpr qsizetype MaxWorkCharacters = 64 * 1024 * 1024; // produced per line

// Parses and runs one command line. M errors come back in the outcome (effects of
// the commands before the failing one stay, as in M); the job stays usable. Other
// exceptions come only from the host.
MOutcome execute(QStringView line, MJob &job, MHost &host);

} // namespace MInterpreter
