// Any command line: parsed or refused, run or failed with an M error, never a crash.
// A line that does not parse must leave the job exactly as it was.

#include "server/m/MError.h"
#include "server/m/MInterpreter.h"
#include "server/m/MParser.h"
#include "server/m/MStore.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

class FuzzHost : public MHost
{
public:
    MGlobals &globals() override { return m_globals; }
    bool doRoutine(const QString &label, const QString &routine, MJob &job) override
    {
        // One routine that reads the job, as ^%XTT does; everything else is unknown.
        if (!label.isEmpty() || routine != QLatin1String("%XTT"))
            return false;
        const QString *user = job.locals.get(QStringLiteral("PERSONAL"), {});
        m_globals.set(QStringLiteral("XTT"), {QString::number(job.number)}, user ? *user : QString());
        return true;
    }

private:
    MMemoryGlobals m_globals;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Lines of the real client are short; long inputs only slow the search down.
    if (size > 4096)
        return 0;
    const QString line = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const auto parsed = MParser::parse(line);

    FuzzHost host;
    MJob job;
    job.number = 7;
    MOutcome setup = MInterpreter::execute(u"S A=1,^G(1)=\"x\"", job, host);
    check(setup.ok);
    const qsizetype before = job.locals.characters();

    const MOutcome outcome = MInterpreter::execute(line, job, host);
    if (const MError *error = std::get_if<MError>(&parsed)) {
        check(!outcome.ok);
        check(outcome.number == error->number);
        check(job.locals.characters() == before);
        check(job.locals.get(QStringLiteral("A"), {}) && *job.locals.get(QStringLiteral("A"), {}) == u"1");
        check(host.globals().get(QStringLiteral("G"), {QStringLiteral("1")}) == QStringLiteral("x"));
    } else if (!outcome.ok) {
        check(outcome.number != 0 && !outcome.text.isEmpty());
    }
    check(job.locals.characters() <= MInterpreter::MaxLocalCharacters);

    // The job stays usable after whatever happened.
    const MOutcome after = MInterpreter::execute(u"S P0=$J", job, host);
    check(after.ok);
    check(job.locals.get(QStringLiteral("P0"), {}) && *job.locals.get(QStringLiteral("P0"), {}) == u"7");
    return 0;
}
