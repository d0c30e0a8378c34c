/*
 * Hands out the first stored fault whose set fields all match the call: an empty field matches
 * anything, and command matches by substring.
 */
#include "server/FaultTable.h"

std::optional<FaultSpec> FaultTable::take(const QString &op, const QString &className, const QString &member,
                                          const QString &command)
{
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        const FaultSpec &f = *it;
        if (!f.op.isEmpty() && f.op != op)
            continue;
        if (!f.className.isEmpty() && f.className != className)
            continue;
        if (!f.member.isEmpty() && f.member != member)
            continue;
        if (!f.command.isEmpty() && !command.contains(f.command))
            continue;
        FaultSpec match = f;
        // Copied before the erase. A count of zero or less never runs out.
        if (it->times > 0 && --it->times == 0)
            m_faults.erase(it);
        return match;
    }
    return std::nullopt;
}
